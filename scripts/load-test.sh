#!/usr/bin/env bash
# Runs the whole test suite of the normal build while busy loops keep every
# core it may use loaded three times over: every test must wait for events,
# the GPU and its children, never for a time that a busy machine outlasts.
# Run by hand, not in CI. It uses the cores its affinity allows (nproc): on a
# shared machine give it some of them,
#   taskset -c 6,7 scripts/load-test.sh
#   scripts/load-test.sh [--repeat N] [--load K] [ctest arguments]
#     --repeat N   runs the suite N times in a row (default 1) and lists at
#                  the end every test that failed in any run, with the runs
#                  it failed in
#     --load K     K busy loops a core (default 3)
#     e.g. scripts/load-test.sh --repeat 50 -R '^jorvo_mainroad_tests$'
# Its status is nonzero when any test failed in any run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

repeat=1
load=3
while [[ $# -gt 0 ]]; do
  case "$1" in
    --repeat) repeat="$2"; shift 2 ;;
    --load) load="$2"; shift 2 ;;
    *) break ;;
  esac
done
if ! [[ "$repeat" =~ ^[1-9][0-9]*$ && "$load" =~ ^[1-9][0-9]*$ ]]; then
  echo "load-test: --repeat and --load take a positive count" >&2
  exit 2
fi

"$root/scripts/setup.sh"
configure_and_build "$root/build" -DJORVO_BUILD_TESTS=ON "$lines_only" "$unity"

loops=$((load * jobs))
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for ((i = 0; i < loops; i++)); do
  (while :; do :; done) &
  pids+=($!)
done
echo "load-test: $loops busy loops on $jobs cores, $repeat run(s)"

cd "$root/build"
failed_log=Testing/Temporary/LastTestsFailed.log
declare -A failed_in=()
for ((run = 1; run <= repeat; run++)); do
  rm -f "$failed_log"
  start=$SECONDS
  status=0
  ctest --output-on-failure -j "$jobs" "$@" || status=$?
  if [[ -s "$failed_log" ]]; then
    # Lines of "number:name".
    while IFS=: read -r _ name; do
      failed_in["$name"]+=" $run"
    done <"$failed_log"
  elif [[ $status -ne 0 ]]; then
    failed_in["(ctest itself, status $status)"]+=" $run"
  fi
  echo "load-test: run $run of $repeat took $((SECONDS - start)) s, ${#failed_in[@]} test(s) failed so far"
done

if [[ ${#failed_in[@]} -eq 0 ]]; then
  echo "load-test: no test failed in $repeat run(s)"
  exit 0
fi
echo "load-test: tests that failed (in runs):"
for name in "${!failed_in[@]}"; do
  echo "  $name:${failed_in[$name]}"
done | sort
exit 1
