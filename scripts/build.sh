#!/usr/bin/env bash
# Configures and builds into build/ (the program is build/quillomere).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2
