#!/usr/bin/env bash
# Installs what is missing, builds the whole tree and runs every test.
#   scripts/test.sh            normal build and all tests, then the
#                              ThreadSanitizer build of the tests labelled "tsan"
#   scripts/test.sh -L LABEL   only the tests with that label (both builds)
#   JORVO_NO_TSAN=1            skip the ThreadSanitizer build
#   JORVO_SANITIZE=address     instead of both: the whole tree built with
#                              AddressSanitizer, LeakSanitizer and
#                              UndefinedBehaviorSanitizer in build-asan, and
#                              every test run there
#   JORVO_TEST_SEED=N          the seed of the shuffled test order (printed
#                              at the start; random when unset)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# The sanitized build needs clang as well.
"$root/scripts/setup.sh" ${JORVO_SANITIZE:+sanitize}

# The builds' settings ($lines_only, $unity) are common.sh's. Every build
# here holds the tests, also in a build/ that scripts/run.sh configured.
tests=-DJORVO_BUILD_TESTS=ON

ctest_args=()
if [[ $# -gt 0 ]]; then ctest_args=("$@"); fi

# Every GoogleTest program runs its tests in a shuffled order (its CTest
# registration asks for it); one seed for the whole run is printed so that a
# failing order can be run again.
seed="${JORVO_TEST_SEED:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}"
export GTEST_RANDOM_SEED="$seed"
echo "test: shuffled test order, seed $seed (JORVO_TEST_SEED=$seed repeats it)"

if [[ -n "${JORVO_SANITIZE:-}" ]]; then
  if [[ "$JORVO_SANITIZE" != address ]]; then
    echo "test: JORVO_SANITIZE must be 'address'" >&2
    exit 2
  fi
  # Undefined behaviour ends the program (built in); leaks of SDL and D-Bus
  # are suppressed by name, the project's own are not.
  export ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 detect_stack_use_after_return=0 ${ASAN_OPTIONS:-}"
  export LSAN_OPTIONS="suppressions=$root/scripts/leak-suppressions.txt print_suppressions=0 ${LSAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
  # Built with clang, whose libFuzzer the fuzz targets of scripts/fuzz.sh
  # (built in the same folder) need.
  CC=clang CXX=clang++ configure_and_build "$root/build-asan" "$tests" "$lines_only" -DJORVO_SANITIZE=address -DJORVO_FUZZ=ON
  (cd "$root/build-asan" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")
  exit 0
fi

configure_and_build "$root/build" "$tests" "$lines_only" "$unity"
(cd "$root/build" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")

if [[ -z "${JORVO_NO_TSAN:-}" ]]; then
  # The shader modules and the build-time programs are the normal build's:
  # built once.
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DJORVO_TSAN=ON "$tests" "$lines_only" "$unity" \
    -DXELU_SHADER_MODULES_FROM="$root/build" -DJORVO_TOOLS_FROM="$root/build" >/dev/null
  cmake --build "$root/build-tsan" -j "$jobs" --target tsan_tests
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
  (cd "$root/build-tsan" && ctest --output-on-failure -j "$jobs" -L tsan "${ctest_args[@]}")
fi
