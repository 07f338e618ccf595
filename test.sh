#!/usr/bin/env bash
# Builds and runs every test. Exits non-zero on any failure.
#
#   ./test.sh             RelWithDebInfo build in build/ (BUILD_DIR); the
#                         benchmarks are built, not run
#   ./test.sh --sanitize  AddressSanitizer and UndefinedBehaviorSanitizer in
#                         build-sanitize/ (SANITIZE_BUILD_DIR); builds only
#                         what the tests need
#
# JOBS limits parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")"

sanitize=false
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=true ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}

if $sanitize; then
  build_dir=${SANITIZE_BUILD_DIR:-build-sanitize}
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DVORNALITH_SANITIZE=ON -DVORNALITH_BUILD_BENCHMARKS=OFF
  # Leaks count as failures; a use after return is looked for too.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
else
  build_dir=${BUILD_DIR:-build}
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300
