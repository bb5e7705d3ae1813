#!/usr/bin/env bash
# Builds one fuzz target and runs it for a while.
#   scripts/fuzz.sh NAME SECONDS   runs fuzz_NAME, seeded from the project's
#                                  writers and test fixtures
#   scripts/fuzz.sh                lists the targets
# The targets are built with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan (the folder of the sanitized test
# run). The corpus grows in build-asan/fuzz/NAME/corpus; a finding is written
# to build-asan/fuzz/NAME/ and ends the run with a failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/setup.sh" sanitize

build="$root/build-asan"
# Configured once (a configure of the whole tree takes minutes on a busy
# machine); the build step below configures again when a CMake file changed.
if ! grep -qsx 'JORVO_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DJORVO_SANITIZE=address -DJORVO_FUZZ=ON >/dev/null
fi
if [[ $# -ne 2 ]]; then
  echo "usage: scripts/fuzz.sh NAME SECONDS; the targets:" >&2
  (cd "$build/fuzz" && ls -- *-seeds.sh | sed 's/-seeds\.sh$//') >&2
  exit 2
fi
name="$1"
seconds="$2"
if [[ ! -f "$build/fuzz/$name-seeds.sh" ]]; then
  echo "fuzz: no target '$name' (scripts/fuzz.sh lists them)" >&2
  exit 2
fi
cmake --build "$build" -j "$jobs" --target "fuzz_$name"

work="$build/fuzz/$name"
mkdir -p "$work/corpus" "$work/seeds"
sh "$build/fuzz/$name-seeds.sh" "$work/seeds"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
program="$(find "$build" -name "fuzz_$name" -type f -perm -u+x | head -n 1)"
cd "$work"
"$program" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" corpus seeds
