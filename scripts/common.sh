# Sourced by the scripts: shared build settings.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
# ccache shared between clones on one machine: paths are made relative to
# the clone, and the clone's folder is not hashed.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

# Every build of the scripts carries line tables only (-g1): backtraces and
# sanitizer reports keep file and line, and the tree compiles about a third
# faster.
lines_only=-DJORVO_DEBUG_INFO=lines
# The scripts' builds but the AddressSanitizer one compile each target's
# sources in batches (unity build): a cold build takes far less CPU time.
unity=-DJORVO_UNITY_BUILD=ON
# scripts/run.sh's build: the program and what it reads at run time (the demo
# cartridge, the kit, the assets), no tests or benchmarks. With the same
# settings as scripts/test.sh's otherwise, so that the two share build/ and
# neither recompiles what the other built.
run_settings=(-DJORVO_BUILD_TESTS=OFF "$lines_only" "$unity")

configure_and_build() {  # build-dir [extra cmake args...]
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
