# Shared by the scripts: where things are, and installing what is missing.
# Sourced, not run.

TARNWICK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export TARNWICK_ROOT

_apt_updated=0
# need_packages PKG... : installs the Debian packages that are not installed yet.
need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}" >&2
  if [ $_apt_updated -eq 0 ]; then
    apt-get update -qq >&2
    _apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# The packages the native build and its tests need: the JSON reader for
# rg --json results; grep, ripgrep, git and patch as the peers whose output
# the tests read.
native_packages() {
  need_packages build-essential cmake pkg-config libgtest-dev googletest nkf libc-bin \
    nlohmann-json3-dev grep ripgrep git patch
}

# Configures and builds one native tree: native_build DIR [cmake args...]
native_build() {
  local dir=$1
  shift
  cmake -S "$TARNWICK_ROOT" -B "$TARNWICK_ROOT/$dir" "$@" >/dev/null
  cmake --build "$TARNWICK_ROOT/$dir" -j"$(nproc)"
}
