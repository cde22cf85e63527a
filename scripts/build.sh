#!/usr/bin/env bash
# Configures and builds into build/ (the program is build/quillomere).
#   scripts/build.sh             everything: the program, its tests, benchmarks and tools
#   scripts/build.sh TARGET...   only those targets and what they need
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
if [ $# -gt 0 ]; then
    targets=(--target "$@")
fi
cmake --build build -j2 "${targets[@]}"
