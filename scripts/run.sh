#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
#   scripts/run.sh [path-to-rom]
# Without a ROM the program starts on the demo cartridge the build made.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/setup.sh"
# Only what the program needs: no tests, benchmarks or their fixtures.
configure_and_build "$root/build" "${run_settings[@]}"
program="$root/build/src/jorvo"
if [[ ! -x "$program" ]]; then
  echo "run: the build made no program ($program)" >&2
  exit 1
fi
if [[ $# -eq 0 ]]; then
  demo_rom="$root/build/demo/demo.z64"
  if [[ ! -f "$demo_rom" ]]; then
    echo "run: the build made no demo cartridge ($demo_rom)" >&2
    exit 1
  fi
  set -- "$demo_rom"
fi
exec "$program" "$@"
