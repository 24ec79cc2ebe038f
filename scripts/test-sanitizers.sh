#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (benchmarks off) and runs every test there. Any finding fails
# the run: UB is not recovered from, and ASan stops at the first error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# -O1 -g1: quick to build, fast enough to run, stacks with file and line.
# Warnings fail this build too, except g++'s "may be used uninitialized",
# which the sanitizers' instrumentation makes it report on sound code (a
# std::optional of a std::variant); the normal build keeps it an error.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1 ${sanitize} -Wno-error=maybe-uninitialized" \
  -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="${sanitize}" \
  -DCMAKE_SHARED_LINKER_FLAGS_SANITIZE="${sanitize}" \
  -DCMAKE_MODULE_LINKER_FLAGS_SANITIZE="${sanitize}" \
  -DLUMAR_BUILD_BENCHMARKS=OFF -DLUMAR_WERROR=ON "${launcher[@]}"
cmake --build build-asan -j"$(nproc)"

# Reports go to files as well as failing their process, so that a finding in
# a program a test starts (the host, the configurator) is seen even where the
# test does not look at that program's exit status.
reports="$PWD/build-asan/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
status=0
ctest --test-dir build-asan --output-on-failure -j2 --timeout 600 || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "==== $report"
    cat "$report"
  done
  echo "sanitizer findings: $(ls "$reports" | wc -l) report(s) above" >&2
  exit 1
fi
exit "$status"
