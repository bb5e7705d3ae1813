#!/usr/bin/env bash
# scripts/setup.sh waits while another package installation holds the
# package manager's lock, and goes on once it is released. A helper holds a
# POSIX record lock (as dpkg and apt take theirs) on a lock file of the test's
# own, named to the script in place of the system's, and logs its release;
# the script must say that it waits, and end only after that release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
lock="$work/lock-frontend"
touch "$lock"

# Every package must be there already: the script then only checks.
if ! "$root/scripts/setup.sh" >/dev/null 2>&1; then
  echo "setup_lock_test: skipped (packages missing or no package manager)"
  exit 77
fi

# Holds the lock until the file "release" appears, then logs the release and
# lets go; no step depends on how fast the machine is.
hold_lock() {
  python3 - "$lock" "$work" <<'PY' &
import fcntl, os, sys, time
lock, work = sys.argv[1], sys.argv[2]
fd = os.open(lock, os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX)
open(os.path.join(work, "held"), "w").close()
deadline = time.monotonic() + 600
while not os.path.exists(os.path.join(work, "release")) and time.monotonic() < deadline:
    time.sleep(0.01)
with open(os.path.join(work, "log"), "a") as log:
    log.write("released\n")
fcntl.lockf(fd, fcntl.LOCK_UN)
PY
  holder=$!
  for _ in $(seq 1 60000); do
    [[ -e "$work/held" ]] && return 0
    sleep 0.01
  done
  echo "the lock holder did not start"; exit 1
}

# Waits (up to ten minutes) until the file holds the text.
wait_for_text() {  # file text
  for _ in $(seq 1 60000); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.01
  done
  return 1
}

status=0
hold_lock
JORVO_PACKAGE_LOCKS="$lock" "$root/scripts/setup.sh" >"$work/output" 2>&1 &
setup=$!
if ! wait_for_text "$work/output" "setup: waiting for another package installation to finish"; then
  echo "setup.sh did not say that it waits: $(cat "$work/output")"; status=1
fi
[[ -e "$work/log" ]] && { echo "the lock was released too early"; status=1; }
touch "$work/release"
setup_status=0
wait "$setup" || setup_status=$?
echo "setup done" >>"$work/log"
wait "$holder"
if [[ $setup_status -ne 0 ]]; then
  echo "setup.sh failed after the lock was released: $(cat "$work/output")"; status=1
fi
if [[ "$(cat "$work/log")" != $'released\nsetup done' ]]; then
  echo "setup.sh ended before the lock was released:"; cat "$work/log"; status=1
fi

# A lock held past the allowed wait ends the script with a message; the lock
# is let go only after the script has ended.
rm -f "$work/held" "$work/release" "$work/log"
hold_lock
if output="$(JORVO_PACKAGE_LOCK_WAIT=1 JORVO_PACKAGE_LOCKS="$lock" "$root/scripts/setup.sh" 2>&1)"; then
  echo "setup.sh went on although the lock was still held"; status=1
elif [[ "$output" != *"another package installation still runs after 1 s"* ]]; then
  echo "setup.sh failed without the message: $output"; status=1
fi
touch "$work/release"
wait "$holder" 2>/dev/null || true

exit $status
