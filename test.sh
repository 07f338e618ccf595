#!/usr/bin/env bash
# Builds and runs every test. Exits non-zero on any failure.
#
#   ./test.sh              RelWithDebInfo build in build/ (BUILD_DIR); the
#                          benchmarks are built, not run
#   ./test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer in
#                          build-sanitize/ (SANITIZE_BUILD_DIR): every test
#                          without a display but the emulator's own, and
#                          the GUI tests against a hostile instrument (label
#                          "untrusted"); builds only what those tests need
#   ./test.sh --tsan       ThreadSanitizer in build-tsan/ (TSAN_BUILD_DIR):
#                          the tests of the transport, the client, the
#                          job queue and the presenter whose code runs on
#                          several threads
#                          (the emulator runs in the client's tests)
#                          (VORNALITH_TSAN_TESTS in tests/CMakeLists.txt;
#                          not the desktop program); libzmq's own reports
#                          are suppressed (tests/tsan.supp)
#   ./test.sh --fuzz-smoke the libFuzzer targets of tests/fuzz, built with
#                          clang in build-fuzz/ (FUZZ_BUILD_DIR), each run
#                          FUZZ_RUNS times (20000) from its checked-in seeds;
#                          any crash fails. FUZZ_RUNS=10000000 is the long run.
#
# JOBS limits parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")"

mode=plain
ctest_exclude=
for arg in "$@"; do
  case "$arg" in
    --sanitize) mode=sanitize ;;
    --tsan) mode=tsan ;;
    --fuzz-smoke) mode=fuzz ;;
    *) echo "usage: $0 [--sanitize | --tsan | --fuzz-smoke]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}

case "$mode" in
  sanitize)
    build_dir=${SANITIZE_BUILD_DIR:-build-sanitize}
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DVORNALITH_SANITIZE=ON -DVORNALITH_BUILD_BENCHMARKS=OFF
    # Leaks count as failures; a use after return is looked for too.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    # libzmq's own objects still in flight between its threads at exit
    # (tests/lsan.supp).
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
    ;;
  tsan)
    build_dir=${TSAN_BUILD_DIR:-build-tsan}
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DVORNALITH_TSAN=ON -DVORNALITH_BUILD_BENCHMARKS=OFF
    # Every report fails its test; libzmq's own, which it makes by design
    # (lock-free queues TSan cannot see through), are named in the file.
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
    # These count the process's threads before and after, and the checker
    # starts a thread of its own in between. The two floods of large
    # notifications check memory bounds, not threads (the other builds run
    # them), and under the checker's copies take most of the step's time.
    ctest_exclude='^(Lifecycle\.(AManagerThatCannotStartRaisesAndLeavesNoThread|RepeatedManagersLeaveNoThreadOrFileBehind)|NotificationFloodTest\.LargeNotificationsWaitInBoundedMemoryWhileTheLoopIsBusy|FaultyInstrumentTest\.LargeNotificationsTwiceASecondAreDeliveredInBoundedMemory)$'
    ;;
  fuzz)
    build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNALITH_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    cmake --build "$build_dir" -j "$jobs" --target vornalith_fuzzers
    runs=${FUZZ_RUNS:-20000}
    passed=0
    failed=0
    while read -r name; do
      [[ -n "$name" ]] || continue
      # New inputs go to a scratch corpus; the checked-in seeds stay as they are.
      corpus=$(mktemp -d)
      log="$build_dir/tests/fuzz/$name.log"
      start=$SECONDS
      if "$build_dir/tests/fuzz/fuzz_$name" -runs="$runs" -max_len=1048576 -rss_limit_mb=2048 -timeout=60 \
          -artifact_prefix="$build_dir/tests/fuzz/$name-" "$corpus" "tests/fuzz/seeds/$name" >"$log" 2>&1; then
        passed=$((passed + 1))
        echo "fuzz $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1) ($((SECONDS - start)) s in all)"
      else
        failed=$((failed + 1))
        echo "fuzz $name: FAILED (log: $log)"
        tail -40 "$log"
      fi
      rm -rf "$corpus"
    done < "$build_dir/tests/fuzz/fuzzers.txt"
    echo "fuzz: $passed passed, $failed failed"
    exit $((failed > 0))
    ;;
  *)
    build_dir=${BUILD_DIR:-build}
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ;;
esac
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300 ${ctest_exclude:+-E "$ctest_exclude"}
