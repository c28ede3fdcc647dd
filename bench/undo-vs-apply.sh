#!/usr/bin/env bash
# undo against the apply it takes back: FILES files of Japanese text (CP932,
# UTF-8, EUC-JP in turn) get one edited line each from "tarnwick grep", the
# edit is applied with its journal, and then taken back with "tarnwick undo";
# each step is timed (wall time, page cache warm), several rounds, and the
# medians compared with the target undo <= 1.5 x apply. Every file is checked
# to be byte for byte as it was after each undo.
#
# usage: bench/undo-vs-apply.sh [WORKDIR]
#   TARNWICK=...  the binary (default: build/native/tarnwick)
#   FILES=n       how many files (default: 20000)
#   RUNS=n        rounds of apply and undo (default: 3)
# Exit status: 0 when the target is met, 1 when it is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
tarnwick=${TARNWICK:-$root/build/native/tarnwick}
files=${FILES:-20000}
runs=${RUNS:-3}
work=${1:-${TMPDIR:-/tmp}/tarnwick-undo-vs-apply}
export LC_ALL=C.UTF-8

. "$root/scripts/lib/common.sh"
need_packages python3 bc
[ -x "$tarnwick" ] || { echo "no tarnwick at $tarnwick (build it with scripts/build)" >&2; exit 2; }

tree=$work/tree
shape="files=$files $(cksum <"$here/data/prose-ja.txt")"
if [ ! -f "$work/shape" ] || [ "$(cat "$work/shape")" != "$shape" ]; then
  rm -rf "$work"
  mkdir -p "$tree"
  python3 - "$here/data/prose-ja.txt" "$tree" "$files" <<'EOF'
import os, random, sys
prose, tree, files = sys.argv[1], sys.argv[2], int(sys.argv[3])
text = open(prose, encoding='utf-8').read().replace('\n', '')
sentences = [s + '。' for s in text.split('。') if s.strip()]
rng = random.Random(5)
kinds = [('cp932', '\r\n'), ('utf-8', '\n'), ('euc_jp', '\n')]
for i in range(files):
    charset, eol = kinds[i % 3]
    lines = [''.join(rng.choice(sentences) for _ in range(2)) for _ in range(40)]
    lines[rng.randrange(40)] = '改訂前の行です。' + lines[0]
    path = os.path.join(tree, f'd{i // 1000:02d}', f'f{i:05d}.txt')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(eol.join(lines).encode(charset) + eol.encode(charset))
EOF
  echo "$shape" >"$work/shape"
fi
cp -a "$tree" "$work/original"

now() { date +%s.%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
(cd "$tree" && "$tarnwick" grep -F 改訂前 | sed 's/改訂前/改訂後/' >"$work/results.txt")
echo "$(find "$tree" -type f | wc -l) files, $(wc -l <"$work/results.txt") edited lines; $(nproc) processors," \
  "load $(cut -d' ' -f1 /proc/loadavg)" >&2
apply_times=() undo_times=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/journal"
  start=$(now)
  "$tarnwick" apply --base "$tree" --journal "$work/journal" "$work/results.txt" >/dev/null 2>&1
  apply_times+=("$(echo "$(now) - $start" | bc -l)")
  start=$(now)
  "$tarnwick" undo --journal "$work/journal" >/dev/null 2>"$work/undo.err" || { cat "$work/undo.err" >&2; exit 1; }
  undo_times+=("$(echo "$(now) - $start" | bc -l)")
  diff -r "$work/original" "$tree" >/dev/null || { echo "undo did not give back every byte" >&2; exit 1; }
done
a=$(printf '%s\n' "${apply_times[@]}" | median)
u=$(printf '%s\n' "${undo_times[@]}" | median)
ratio=$(echo "$u / $a" | bc -l)
printf 'apply %.3f s  undo %.3f s  undo / apply %.2f (target <= 1.5)\n' "$a" "$u" "$ratio"
tail -1 "$work/undo.err"
rm -rf "$work/original"
(($(echo "$ratio <= 1.5" | bc -l)))
