#!/usr/bin/env bash
# Installs what is missing, builds the whole tree and runs every test.
#   scripts/test.sh            normal build and all tests, then the
#                              ThreadSanitizer build of the tests labelled "tsan"
#   scripts/test.sh -L LABEL   only the tests with that label (both builds)
#   JORVO_NO_TSAN=1            skip the ThreadSanitizer build
#   JORVO_TEST_SEED=N          the seed of the shuffled test order (printed
#                              at the start; random when unset)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/setup.sh"

ctest_args=()
if [[ $# -gt 0 ]]; then ctest_args=("$@"); fi

# Every GoogleTest program runs its tests in a shuffled order (its CTest
# registration asks for it); one seed for the whole run is printed so that a
# failing order can be run again.
seed="${JORVO_TEST_SEED:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}"
export GTEST_RANDOM_SEED="$seed"
echo "test: shuffled test order, seed $seed (JORVO_TEST_SEED=$seed repeats it)"

configure_and_build "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")

if [[ -z "${JORVO_NO_TSAN:-}" ]]; then
  # The shader modules are the normal build's: built once.
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DJORVO_TSAN=ON \
    -DXELU_SHADER_MODULES_FROM="$root/build" >/dev/null
  cmake --build "$root/build-tsan" -j "$jobs" --target tsan_tests
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
  (cd "$root/build-tsan" && ctest --output-on-failure -j "$jobs" -L tsan "${ctest_args[@]}")
fi
