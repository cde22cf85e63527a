#!/usr/bin/env bash
# One command from a fresh clone: install what building and running need (not the test
# tools), build, start the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --run
scripts/build.sh
# The viewer's web engine refuses its sandbox when run as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec build/quillomere "$@"
