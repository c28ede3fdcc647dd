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

# Whether this kernel runs i386 programs (IA-32 emulation may be left out of
# an x86_64 kernel): a tiny static program that only exits, built with the
# 64-bit compiler's -m32 and no library. Succeeds when it ran; otherwise
# prints the reason on stdout.
i386_runs() {
  local dir reason status=0
  dir=$(mktemp -d)
  cat >"$dir/probe.c" <<'PROBE'
void _start(void) { __asm__ volatile("movl $1, %eax\n\txorl %ebx, %ebx\n\tint $0x80"); }
PROBE
  if ! reason=$(gcc -m32 -nostdlib -static -o "$dir/probe" "$dir/probe.c" 2>&1); then
    echo "no i386 program can be built here: ${reason%%$'\n'*}"
    status=1
  else
    reason=$("$dir/probe" 2>&1) || status=$?
    # The shell's own words end in the reason, as "...: Exec format error".
    [ $status -eq 0 ] || echo "the kernel does not run i386 programs (${reason:+${reason##*: }, }exit status $status)"
  fi
  rm -rf "$dir"
  return $status
}

# The packages of the 32-bit native build: multilib, and the i386 libraries
# through multiarch. libgit2-dev:i386 cannot be installed beside the amd64
# one, so only libgit2's i386 runtime (the package libgit2-dev names) is
# taken; native32_build links it.
native32_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "the i386 architecture is not enabled (run as root to enable it)" >&2
      return 1
    fi
    dpkg --add-architecture i386
    _apt_updated=0
  fi
  local git2
  git2=$(dpkg-query -W -f='${Depends}' libgit2-dev | sed -E 's/^([^ ,]+).*/\1/')
  need_packages g++-multilib libxxhash-dev:i386 libpcre2-dev:i386 libgtest-dev:i386 libeditorconfig-dev:i386 \
    "$git2:i386"
}

# Configures and builds the 32-bit native tree: native32_build DIR [cmake args...]
# libgit2 is found through a .pc file in DIR/pkgconfig that names the i386
# runtime (by a link of its own, as a -dev package would give) and the
# headers of the amd64 -dev package, which are the same for both.
native32_build() {
  local name=$1 dir=$TARNWICK_ROOT/$1 library version
  shift
  library=$(ls /usr/lib/i386-linux-gnu/libgit2.so.* 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$library" ]; then
    echo "libgit2's i386 runtime is not installed" >&2
    return 1
  fi
  version=$(sed -n 's/^Version: *//p' "$(pkg-config --variable=pcfiledir libgit2)/libgit2.pc")
  mkdir -p "$dir/pkgconfig/lib"
  ln -sfn "$library" "$dir/pkgconfig/lib/libgit2.so"
  cat >"$dir/pkgconfig/libgit2.pc" <<PC
Name: libgit2
Description: libgit2's i386 runtime with the headers of libgit2-dev
Version: $version
Libs: -L$dir/pkgconfig/lib -lgit2
Cflags: -I$(pkg-config --variable=includedir libgit2)
PC
  native_build "$name" -DCMAKE_TOOLCHAIN_FILE="$TARNWICK_ROOT/cmake/toolchain-linux-i386.cmake" \
    -DTARNWICK_PKG_CONFIG_DIR="$dir/pkgconfig" "$@"
}
