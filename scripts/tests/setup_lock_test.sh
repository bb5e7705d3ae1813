#!/usr/bin/env bash
# scripts/setup.sh waits while another package installation holds the
# package manager's lock, and goes on once it is released. A helper holds a
# POSIX record lock (as dpkg and apt take theirs) on a lock file of the test's
# own, named to the script in place of the system's, and logs its release;
# the script must log its end after that release.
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

python3 - "$lock" "$work" <<'PY' &
import fcntl, os, sys, time
lock, work = sys.argv[1], sys.argv[2]
fd = os.open(lock, os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX)
open(os.path.join(work, "held"), "w").close()
time.sleep(3)
with open(os.path.join(work, "log"), "a") as log:
    log.write("released\n")
fcntl.lockf(fd, fcntl.LOCK_UN)
PY
holder=$!

for _ in $(seq 1 500); do
  [[ -e "$work/held" ]] && break
  sleep 0.01
done
[[ -e "$work/held" ]] || { echo "the lock holder did not start"; exit 1; }

output="$(JORVO_PACKAGE_LOCKS="$lock" "$root/scripts/setup.sh" 2>&1)"
echo "setup done" >>"$work/log"
wait "$holder"

status=0
if [[ "$(cat "$work/log")" != $'released\nsetup done' ]]; then
  echo "setup.sh ended before the lock was released:"; cat "$work/log"; status=1
fi
if [[ "$output" != *"setup: waiting for another package installation to finish"* ]]; then
  echo "setup.sh did not say that it waits: $output"; status=1
fi

# A lock held past the allowed wait ends the script with a message.
python3 - "$lock" <<'PY' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX)
time.sleep(4)
PY
holder=$!
for _ in $(seq 1 500); do
  grep -q ":$(stat -c %i "$lock") " /proc/locks && break
  sleep 0.01
done
if output="$(JORVO_PACKAGE_LOCK_WAIT=1 JORVO_PACKAGE_LOCKS="$lock" "$root/scripts/setup.sh" 2>&1)"; then
  echo "setup.sh went on although the lock was still held"; status=1
elif [[ "$output" != *"another package installation still runs after 1 s"* ]]; then
  echo "setup.sh failed without the message: $output"; status=1
fi
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true

exit $status
