#!/usr/bin/env bash
# Installs what is missing on Debian 12, via sudo when not root.
#   install-deps.sh --run   what building and running the program need, nothing more
#   install-deps.sh         that, and the test tool chain (servers, compilers, formatters)
#   install-deps.sh PKG...  only the packages named
# Server packages among the test peers (nginx, tinyproxy) would start system services
# (a web server on port 80, a proxy): they are kept from starting while they install,
# and left stopped and disabled.
# The tests start their own servers, on loopback in a network namespace of their own.
set -euo pipefail
RUN=(build-essential cmake pkg-config qt6-base-dev qt6-webengine-dev libgl-dev zlib1g-dev
     libfontconfig-dev
     libssl-dev openssl ca-certificates xdg-utils desktop-file-utils)
TEST=(nginx-light curl python3 tinyproxy iproute2 util-linux clang libclang-rt-14-dev clang-format
      locales)
SERVICES=(nginx tinyproxy)
if [ "${1:-}" = "--run" ]; then
    PKGS=("${RUN[@]}")
elif [ $# -gt 0 ]; then
    PKGS=("$@")
else
    PKGS=("${RUN[@]}" "${TEST[@]}")
fi
missing=()
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
# No service starts while packages install (invoke-rc.d asks policy-rc.d; 101: not now).
# An existing policy is the machine's own and stays as it is.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    own_policy=1
fi
cleanup() { if [ "$own_policy" = 1 ]; then $SUDO rm -f "$policy"; fi; }
trap cleanup EXIT
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# Nor does one start at the next boot; one that runs anyway is stopped.
for s in "${SERVICES[@]}"; do
    [ -e "/lib/systemd/system/$s.service" ] || [ -e "/etc/init.d/$s" ] || continue
    if command -v systemctl >/dev/null; then
        $SUDO systemctl disable --now "$s" >/dev/null 2>&1 || $SUDO systemctl disable "$s" >/dev/null 2>&1 || true
    fi
    if [ -x "/etc/init.d/$s" ]; then
        $SUDO "/etc/init.d/$s" stop >/dev/null 2>&1 || true
        command -v update-rc.d >/dev/null && $SUDO update-rc.d "$s" disable >/dev/null 2>&1 || true
    fi
done
