#!/usr/bin/env bash
# One command from a fresh clone: install what is missing (the test peers included, with
# no system service left running), build, run every test.
#   1. the normal build and its whole test suite;
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. a short run of every libFuzzer target (QM_FUZZ_SECONDS each, default 20).
# QM_QUICK=1 runs step 1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

echo "== Test suite"
(cd build && ctest --output-on-failure -j2)

if [ "${QM_QUICK:-0}" = 1 ]; then
    exit 0
fi

echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
# Only what its suite runs: no benchmarks, no screenshot tool.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BENCH=OFF -DQM_TOOLS=OFF \
    >/dev/null
cmake --build build-asan -j2
# A leak fails the test that made it. tests/lsan.supp names the libraries whose own leaks
# are not ours. A library matches a leak through any frame of its allocation stack, so the
# stacks keep only the allocator and its caller (malloc_context_size=2): a leak made by our
# code stays reported even when a library called that code. For longer allocation stacks
# while chasing a fault, rerun the one test with a larger malloc_context_size.
# The web engine's own allocator pairs trip the new/delete size check inside its library.
# QtWebEngineProcess is not built with the sanitizers: these settings do not reach it.
lsan_supp="$PWD/tests/lsan.supp"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:new_delete_type_mismatch=0:malloc_context_size=2 \
    LSAN_OPTIONS="suppressions='$lsan_supp'" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j2)

echo "== Fuzzing"
scripts/fuzz.sh "${QM_FUZZ_SECONDS:-20}"
