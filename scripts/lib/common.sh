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
  # Another apt on the machine holds the lock for a while: wait for it.
  local wait=(-o DPkg::Lock::Timeout=600)
  if [ $_apt_updated -eq 0 ]; then
    apt-get "${wait[@]}" update -qq >&2
    _apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# The packages the native build and its tests need: xxhash for the undo
# journal's hashes; the JSON reader for rg --json results; grep, ripgrep, git,
# ag (silversearcher-ag), ack and patch as the peers whose output the tests
# read. The manual page and the
# completion are checked against the tool (man-db, groff-base, bsdextrautils
# for col, bash-completion).
native_packages() {
  # libpcre2-dev: the search's regular expressions; libgit2-dev: git's ignore rules.
  # libeditorconfig-dev: .editorconfig charsets; python3: its codecs check edits of the peer corpus.
  # clang: the second compiler the native tests are built with; gettext (msgfmt) and locales
  # (localedef's sources): the command line's messages and the Japanese locale its tests make.
  need_packages build-essential clang cmake pkg-config libgtest-dev googletest nkf libc-bin libxxhash-dev \
    gettext locales \
    nlohmann-json3-dev grep ripgrep git patch man-db groff-base bsdextrautils bash-completion \
    libpcre2-dev libgit2-dev libeditorconfig-dev python3 silversearcher-ag ack
}

# Configures and builds one native tree: native_build DIR [cmake args...]
native_build() {
  local dir=$1
  shift
  cmake -S "$TARNWICK_ROOT" -B "$TARNWICK_ROOT/$dir" "$@" >/dev/null
  cmake --build "$TARNWICK_ROOT/$dir" -j"$(nproc)"
}
