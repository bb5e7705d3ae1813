#!/usr/bin/env bash
# Installs the Debian packages that the build, the program and the tests need.
#   scripts/setup.sh           the packages of scripts/packages.txt
#   scripts/setup.sh sanitize  those and the ones of packages-sanitize.txt
#                              (clang and its sanitizer runtimes)
# Idempotent: quiet and quick when everything is already there. When another
# package installation runs (apt, dpkg, another copy of this script), it
# waits for that one to finish instead of failing.
#   JORVO_PACKAGE_LOCK_WAIT   seconds to wait at most (default 1800)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lists=("$here/packages.txt")
for extra in "$@"; do
  if [[ ! -f "$here/packages-$extra.txt" ]]; then
    echo "setup: no package list '$extra'" >&2
    exit 2
  fi
  lists+=("$here/packages-$extra.txt")
done
mapfile -t wanted < <(cat "${lists[@]}" | grep -v -e '^#' -e '^[[:space:]]*$')

lock_wait="${JORVO_PACKAGE_LOCK_WAIT:-1800}"
# The package manager's locks (POSIX record locks, as dpkg and apt take them).
# JORVO_PACKAGE_LOCKS replaces the list, for the tests of this script.
read -r -a package_locks <<<"${JORVO_PACKAGE_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"

# True while some process holds one of the locks. Reads /proc/locks, so that
# the check itself never takes a lock another installer could trip over.
package_lock_held() {
  local file inode
  for file in "${package_locks[@]}"; do
    [[ -e "$file" ]] || continue
    inode="$(stat -c %i "$file")"
    if grep -Eq "^[0-9]+: POSIX +ADVISORY +WRITE +[0-9]+ [0-9a-f]+:[0-9a-f]+:${inode} " /proc/locks; then
      return 0
    fi
  done
  return 1
}

wait_for_package_manager() {
  local waited=0
  while package_lock_held; do
    if (( waited == 0 )); then
      echo "setup: waiting for another package installation to finish"
    fi
    if (( waited >= lock_wait )); then
      echo "setup: another package installation still runs after ${lock_wait} s" >&2
      return 1
    fi
    sleep 1
    waited=$((waited + 1))
  done
}

# Two copies of this script take turns; the second sees what the first
# installed.
exec {self_lock}>"${TMPDIR:-/tmp}/jorvo-setup.lock"
flock "$self_lock"

wait_for_package_manager

declare -A installed=()
while read -r pkg status; do
  [[ "$status" == "installed" ]] && installed["${pkg%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# apt waits for dpkg's lock itself as well, should another installation
# start between the check above and these calls.
apt_wait=(-o "DPkg::Lock::Timeout=$lock_wait")
wait_for_package_manager
$sudo apt-get "${apt_wait[@]}" update -qq
wait_for_package_manager
$sudo apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
