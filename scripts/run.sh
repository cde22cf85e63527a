#!/usr/bin/env bash
# One command from a fresh clone: install what building and running need (not the test
# tools), build, start the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --run
if [ ! -x build/quillomere ]; then
    echo "== Building the program, its filter host, its viewer and its plug-ins (not the tests):"
    echo "   the first build takes several minutes, later ones only what changed."
else
    echo "== Building what changed in the program, its filter host, its viewer and its plug-ins"
fi
# qm_program: the program's parts only; scripts/test.sh builds the tests and benchmarks.
scripts/build.sh qm_program
# The viewer's web engine refuses its sandbox when run as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec build/quillomere "$@"
