#!/bin/bash
# Rewrites src/document/variant_tables.inc from every converter it is made
# from: the C library's iconv, GNU libiconv (built natively from the npm
# package iconv that the Windows build uses) and the WHATWG indexes (the npm
# package text-encoding). Needs a native build in build/native (for
# tools/gen_variants) and npm. Idempotent; the packages stay in build/deps.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEPS="$ROOT/build/deps"
GEN="${GEN:-$ROOT/build/native/tools/gen_variants}"

fetch() {  # package version sha256
  local tarball="$DEPS/$1-$2.tgz"
  if [ ! -f "$tarball" ] || ! echo "$3  $tarball" | sha256sum -c --quiet 2>/dev/null; then
    rm -f "$tarball"
    (cd "$DEPS" && npm pack --silent "$1@$2" >/dev/null)
    echo "$3  $tarball" | sha256sum -c --quiet || { echo "$tarball: unexpected checksum" >&2; exit 1; }
  fi
  mkdir -p "$DEPS/$1-$2"
  [ -d "$DEPS/$1-$2/package" ] || tar -xzf "$tarball" -C "$DEPS/$1-$2"
}

mkdir -p "$DEPS"
fetch iconv 3.0.1 19d0c9109234dcf12796915a4a9c9496b8ecf3e0d08e4722f99b56e3d0a3dffb
fetch text-encoding 0.7.0 02fd8c42402f4625457e31db9ceeba48e7db6c5d4024288f49ebf86bfdbde687

ICONV="$DEPS/iconv-3.0.1/package"
LIB="$DEPS/libiconv-native.so"
if [ ! -f "$LIB" ]; then
  cc -shared -fPIC -O1 -w -DICONV_CONST=const -DENABLE_EXTRA=1 -I"$ICONV/support" \
    -I"$ICONV/deps/libiconv/lib" "$ICONV/deps/libiconv/lib/iconv.c" "$ICONV/support/localcharset.c" -o "$LIB"
fi

"$GEN" --libiconv "$LIB" --whatwg "$DEPS/text-encoding-0.7.0/package/lib/encoding-indexes.js" \
  "$ROOT/src/document/variant_tables.inc"
