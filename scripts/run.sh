#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
#   scripts/run.sh [path-to-rom]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/setup.sh"
configure_and_build "$root/build"
program="$root/build/src/jorvo"
if [[ ! -x "$program" ]]; then
  echo "run: the program is not built yet in this version (see README.md)" >&2
  exit 1
fi
exec "$program" "$@"
