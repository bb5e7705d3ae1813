#!/usr/bin/env bash
# What the last build and test run of a build folder cost, so that a change's
# cost to CI shows before it lands: the build's step seconds per component
# (program and test code apart) and its slowest targets, then each test's
# seconds, longest first; at the end the estimate for all the folders
# together on two cores (the normal and the ThreadSanitizer build and their
# test runs, as scripts/test.sh runs them one after the other).
#   scripts/ci-cost.sh                  build/ (and build-tsan/ when it is there)
#   scripts/ci-cost.sh DIR...           those build folders
#   scripts/ci-cost.sh --match REGEX    only the targets and tests whose names
#                                       match (a change's own), with their sums
#   scripts/ci-cost.sh --top N          the N slowest (default 20)
# Each step's time is the last time it ran (.ninja_log), each test's its last
# CTest run (Testing/Temporary/LastTest.log). A step runs on one core: built
# with no more jobs than free cores, the seconds are CPU seconds, and a cold
# two-core CI run pays about half of each sum. Steps that ccache answered
# count as they ran (quickly); a change's new or changed sources miss it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
args=() folders=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --match|--top) args+=("$1" "$2"); shift 2 ;;
    *) folders+=("$1"); shift ;;
  esac
done
if [[ ${#folders[@]} -eq 0 ]]; then
  folders=("$root/build")
  [[ -f "$root/build-tsan/.ninja_log" ]] && folders+=("$root/build-tsan")
fi
exec python3 "$root/scripts/ci_cost.py" "${args[@]}" "${folders[@]}"
