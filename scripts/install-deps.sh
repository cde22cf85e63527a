#!/usr/bin/env bash
# Installs every package the build, the program and the tests need (Debian 12),
# or only the packages named on the command line. Installed ones are skipped.
set -euo pipefail
ALL=(build-essential cmake pkg-config qt6-base-dev qt6-webengine-dev libgl-dev zlib1g-dev
      libssl-dev openssl ca-certificates
      nginx-light curl python3 tinyproxy iproute2 util-linux clang libclang-rt-14-dev clang-format
      xdg-utils desktop-file-utils locales)
if [ $# -gt 0 ]; then PKGS=("$@"); else PKGS=("${ALL[@]}"); fi
missing=()
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
