#!/bin/sh
# Whole-process comparison: "tarnwick detect FILE" against "nkf --guess FILE"
# and "uchardet FILE" on the same large Japanese files, one run each, with
# the ratios (peer time / tarnwick time: above 1 means tarnwick is faster).
# Times are wall-clock seconds; with GNU time installed, the CPU seconds
# (user + system) follow in brackets and the ratios use them, which keeps
# them meaningful on a machine that is busy with other work.
#
# usage: bench/detect-vs-peers.sh [WORKDIR]
#   WORKDIR  where the test files are written (default: a directory in /tmp)
#   TARNWICK=path  the tarnwick binary (default: build/native/tarnwick)
#   SIZE_MB=n      minimum size of each file in MiB (default: 50)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
prose="$here/data/prose-ja.txt"
tarnwick=${TARNWICK:-"$root/build/native/tarnwick"}
size_mb=${SIZE_MB:-50}
work=${1:-"${TMPDIR:-/tmp}/tarnwick-detect-vs-peers"}
mkdir -p "$work"

# The text: the prose's paragraphs in a fixed pseudo-random order with CR LF
# line ends, long enough that the most compact encodings (two bytes per kana
# or kanji against UTF-8's three) still reach the size asked for.
base="$work/base-utf8.txt"
want=$((size_mb * 1024 * 1024 * 3 / 2 + 1024 * 1024))
if [ ! -s "$base" ] || [ "$(wc -c <"$base")" -lt "$want" ]; then
  awk -v want="$want" 'BEGIN { n = 0 }
    NF { p[n++] = $0 "\r" }
    END {
      seed = 12345; total = 0
      while (total < want) {
        seed = (seed * 1103515245 + 12345) % 2147483648
        line = p[int(seed / 256) % n]
        print line
        total += length(line) + 1
      }
    }' "$prose" >"$base"
fi

set -- "Shift_JIS CP932" "EUC-JP EUC-JP" "ISO-2022-JP ISO-2022-JP" "UTF-8 UTF-8" \
  "UTF-16LE UTF-16LE" "UTF-16BE UTF-16BE"
for pair in "$@"; do
  name=${pair% *}
  charset=${pair#* }
  file="$work/prose.$name.txt"
  [ -s "$file" ] || iconv -f UTF-8 -t "$charset" "$base" >"$file"
done

have() { command -v "$1" >/dev/null 2>&1; }
if [ ! -x "$tarnwick" ]; then
  echo "note: $tarnwick is not built yet; timing the peers only" >&2
fi
have nkf || echo "note: nkf is not installed" >&2
have uchardet || echo "note: uchardet is not installed" >&2

# "wall" or "wall [cpu]" seconds taken by a command (its output kept in
# $work/out), or "-" when it is missing.
gnutime=
[ -x /usr/bin/time ] && /usr/bin/time -f %e true >/dev/null 2>&1 && gnutime=/usr/bin/time
seconds() {
  if ! have "$1" && [ ! -x "$1" ]; then
    echo "-"
    return
  fi
  if [ -n "$gnutime" ]; then
    $gnutime -o "$work/time" -f '%e %U %S' "$@" >"$work/out" 2>&1 || true
    awk '{ printf "%.3f [%.3f]", $1, $2 + $3 }' "$work/time"
    return
  fi
  start=$(date +%s.%N)
  "$@" >"$work/out" 2>&1 || true
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }'
}
# tarnwick's line is "FILE: KIND  NAME, LINE ENDS": the kind is its answer.
answer() { tr -d '\n' <"$work/out" | sed 's/^[^:]*: //; s/  .*//' | cut -c1-24; }
# The CPU seconds when measured, else the wall-clock ones.
cost() { echo "$1" | sed 's/^.*\[\(.*\)\]$/\1/'; }
ratio() {
  echo "$(cost "$1") $(cost "$2")" |
    awk '$1 == "-" || $2 == "-" || $2 == 0 { print "-"; next } { printf "%.1fx", $1 / $2 }'
}

printf '%-12s %6s | %-15s %-17s | %-15s %-18s | %-15s %-11s | %7s %8s\n' \
  encoding MiB tarnwick answer "nkf --guess" answer uchardet answer "nkf/tw" "uchar/tw"
for pair in "$@"; do
  name=${pair% *}
  file="$work/prose.$name.txt"
  mib=$(wc -c <"$file" | awk '{ printf "%.1f", $1 / 1048576 }')
  cat "$file" >/dev/null  # all three read it from the page cache
  t=$(seconds "$tarnwick" detect "$file"); ta=$([ "$t" = "-" ] && echo "-" || answer)
  n=$(seconds nkf --guess "$file"); na=$([ "$n" = "-" ] && echo "-" || answer)
  u=$(seconds uchardet "$file"); ua=$([ "$u" = "-" ] && echo "-" || answer)
  printf '%-12s %6s | %-15s %-17s | %-15s %-18s | %-15s %-11s | %7s %8s\n' \
    "$name" "$mib" "$t" "$ta" "$n" "$na" "$u" "$ua" "$(ratio "$n" "$t")" "$(ratio "$u" "$t")"
done
