#!/usr/bin/env bash
# Runs the tests that drive the GPU, a window or the program end to end in
# the normal build while busy loops keep every core it may use loaded three
# times over: such tests must wait for events and the GPU, never for a time
# that a busy machine outlasts. Run by hand, not in CI. It uses the cores its
# affinity allows (nproc): on a shared machine give it some of them,
#   taskset -c 6,7 scripts/load-test.sh
#   scripts/load-test.sh [ctest arguments]   e.g. -R firstpicture
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/setup.sh"
configure_and_build "$root/build"

labels='^(vondo|shaders|textures|packs-runtime|fb-manager|fb-targets|frame-records|raster|draw|render-thread'
labels+='|matching|rsp-passes|dl-state|frame-end|present|fidelity|firstpicture|state-renderer|state-e2e'
labels+='|state-hotkeys|ui-engine-render|ui-engine-events|ui-elements|ui-widgets|ui-modals|controls-ui'
labels+='|input-live|settings-tabs|file-browser|installer|launcher)$'

loops=$((3 * jobs))
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for ((i = 0; i < loops; i++)); do
  (while :; do :; done) &
  pids+=($!)
done
echo "load-test: $loops busy loops on $jobs cores"
cd "$root/build"
ctest --output-on-failure -j "$jobs" -L "$labels" "$@"
