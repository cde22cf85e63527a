#!/usr/bin/env bash
# Download speed and memory: the program vs curl --raw, from nginx on loopback,
# 64 MiB and 256 MiB, text and random binary over http, and over https (TLS 1.3, both
# clients trusting a certificate authority made for the run) 64 MiB random and 256 MiB
# of both.
# A last row cuts the 256 MiB random file in the middle (Cancel) and takes it up with
# Resume: its time against curl -r fetching the same missing part.
# `bench/download.sh big` runs one more row: a 5 GiB file (sparse on the server's side)
# from nginx with the connection kept alive, which must end at its last byte, not at the
# server's idle time-out; it needs about 15 GiB of free disk (curl's copy, the file, the
# log).
# Run from the repository after a build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j2 --target bench_download >/dev/null
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for mib in 64 256; do
    head -c $((mib * 1048576)) /dev/urandom > "$root/random-$mib.bin"
    python3 -c 'import sys
line = b"The quick brown fox jumps over the lazy dog. 0123456789\r\n"
n = int(sys.argv[1])
sys.stdout.buffer.write((line * (n // len(line) + 1))[:n])' $((mib * 1048576)) > "$root/text-$mib.txt"
done
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY
rows=("text-64.txt http" "random-64.bin http" "text-256.txt http" "random-256.bin http"
      "random-64.bin https" "text-256.txt https" "random-256.bin https" "random-256.bin resume")
if [ "${1:-}" = big ]; then
    truncate -s 5G "$root/zeros-5g.bin"
    rows+=("zeros-5g.bin http")
fi
cd build/bench
for row in "${rows[@]}"; do
    set -- $row
    unshare -rn sh -c 'ip link set lo up && exec ./bench_download "$0" "$1" "$2"' "$1" "$root" "$2"
    rm -f quillomere_log.txt bench_download_log.txt tmp
done
