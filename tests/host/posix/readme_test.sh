#!/usr/bin/env bash
# The README's steps as written: its install lines (without root, into a
# home of our own) and its quick start, run with the tool they installed.
#   readme_test.sh SOURCE_DIR BUILD_DIR     on that build tree (ctest)
#   readme_test.sh --fresh-clone SOURCE_DIR  from a clone of SOURCE_DIR's HEAD,
#                                           built by the README's first step
#                                           (scripts/demo), as scripts/test runs it
set -uo pipefail
fresh=0
if [ "${1:-}" = --fresh-clone ]; then
  fresh=1
  shift
fi
source=$1 build=${2:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_STATE_HOME=$scratch/state LC_ALL=C.UTF-8 LANGUAGE=
mkdir -p "$HOME"
if [ "$fresh" = 1 ]; then
  git clone -q "$source" "$scratch/clone" || fail "git clone $source"
  first=$(awk '$0 == "## Installing" {q = 1} q && /^```sh/ {f = 1; next} f {print; exit}' "$source/README.md")
  first=${first%%#*}
  [ "${first// /}" = scripts/demo ] || fail "the README's first step is not scripts/demo: $first"
  (cd "$scratch/clone" && scripts/demo) >"$scratch/demo.out" 2>&1 || fail "scripts/demo in a fresh clone: $(tail -n 20 "$scratch/demo.out")"
else
  # The README speaks from the clone's root, where build/native is the build.
  mkdir -p "$scratch/clone/build"
  ln -s "$build" "$scratch/clone/build/native"
fi

# block HEADING: the first ```sh block after the heading "## HEADING".
block() { awk -v h="## $1" '$0 == h {q = 1} q && /^```sh/ {f = 1; next} f && /^```/ {exit} f' "$source/README.md"; }

install=$(block Installing | grep -E '^cmake --install ')
[ -n "$install" ] || fail "the README has no cmake --install line without root"
(cd "$scratch/clone" && eval "$install") >"$scratch/install.out" 2>&1 || fail "$install: $(cat "$scratch/install.out")"
for file in bin/tarnwick share/man/man1/tarnwick.1.gz share/locale/ja/LC_MESSAGES/tarnwick.mo; do
  [ -f "$HOME/.local/$file" ] || fail "$install did not install $file"
done
if command -v file >/dev/null && file "$HOME/.local/bin/tarnwick" | grep -q 'not stripped'; then
  fail "--strip left the symbols in"
fi

steps=$(block "Quick start")
[ -n "$steps" ] || fail "the README has no quick start"
mkdir "$scratch/try"
export PATH=$HOME/.local/bin:$PATH
out=$(cd "$scratch/try" && bash -e -c "$steps" 2>&1) || fail "the quick start failed: $out"
# What its comments say it shows, it shows.
grep -qF './sjis.txt: KC_SJIS  Shift_JIS (CP932), CR LF' <<<"$out" || fail "detect: $out"
grep -qF '+日本 color one' <<<"$out" || fail "the dry run's diff: $out"
grep -qF '2 lines changed, 0 unchanged, 0 not replaced; 2 files written' <<<"$out" || fail "apply: $out"
grep -qF '2 files restored' <<<"$out" || fail "undo: $out"
[ "$(od -An -tx1 "$scratch/try/sjis.txt" | tr -d ' \n')" = "93fa967b20636f6c6f7572206f6e650d0a7365636f6e64206c696e650d0a" ] ||
  fail "sjis.txt is not as it was after undo"

[ "$failures" -eq 0 ] && echo "readme_test: passed" || echo "readme_test: $failures failures"
[ "$failures" -eq 0 ]
