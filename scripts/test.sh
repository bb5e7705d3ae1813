#!/usr/bin/env bash
# Installs what is missing, builds the whole tree and runs every test.
#   scripts/test.sh            normal build and all tests, then the
#                              ThreadSanitizer build of the tests labelled "tsan"
#   scripts/test.sh -L LABEL   only the tests with that label (both builds)
#   JORVO_NO_TSAN=1            skip the ThreadSanitizer build
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/setup.sh"

ctest_args=()
if [[ $# -gt 0 ]]; then ctest_args=("$@"); fi

configure_and_build "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")

if [[ -z "${JORVO_NO_TSAN:-}" ]]; then
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DJORVO_TSAN=ON >/dev/null
  cmake --build "$root/build-tsan" -j "$jobs" --target tsan_tests
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
  (cd "$root/build-tsan" && ctest --output-on-failure -j "$jobs" -L tsan "${ctest_args[@]}")
fi
