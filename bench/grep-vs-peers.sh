#!/usr/bin/env bash
# Search benchmark: "tarnwick grep" on a tree of Japanese text in every
# charset kind (about 300 MB in 1,800 files, some with CR or mixed line ends,
# some binary) against the tools a user has today: "rg -n", "ugrep -n" and
# "grep -rn" on a copy of the same tree converted to UTF-8 (they cannot read
# the mixed tree), and the best pipeline for the mixed tree ("nkf -w" per
# file into grep). Each command runs in turn, several times, page cache warm;
# the medians are reported with the targets:
#   tarnwick grep <= 2 x rg, and >= 10 x faster than the nkf pipeline,
# for a fixed word and for a simple regular expression. Before timing, the
# lines tarnwick finds in each file are checked against the generator's own
# decode of it (tools/make-grep-tree.py writes expected.tsv).
#
# usage: bench/grep-vs-peers.sh [WORKDIR]
#   WORKDIR      where the trees are made (default: /tmp/tarnwick-grep-bench;
#                reused when it holds trees of the same shape)
#   TARNWICK=... the tarnwick binary (default: build/native/tarnwick)
#   RUNS=n       measured runs of each command (default: 5)
#   MB=n FILES=n the size of the tree (default: 300 MB in 1,800 files;
#                MB=30 FILES=180 for a quick run)
#   CONTEXT=n    print n lines of context around each hit (-C n), every
#                tool alike (default: 0)
# Exit status: 0 when every target is met, 1 when one is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
tarnwick=${TARNWICK:-$root/build/native/tarnwick}
runs=${RUNS:-5}
mb=${MB:-300}
files=${FILES:-1800}
context=${CONTEXT:-0}
work=${1:-${TMPDIR:-/tmp}/tarnwick-grep-bench}
export LC_ALL=C.UTF-8

. "$root/scripts/lib/common.sh"
need_packages ripgrep ugrep nkf grep python3 bc
[ -x "$tarnwick" ] || { echo "no tarnwick at $tarnwick (build it with scripts/build)" >&2; exit 2; }

word='議事録'
regex='第[0-9]+回議事録'

shape="mb=$mb files=$files $(cksum <"$root/tools/make-grep-tree.py") $(cksum <"$here/data/prose-ja.txt")"
if [ ! -f "$work/shape" ] || [ "$(cat "$work/shape")" != "$shape" ]; then
  echo "making $mb MB in $files files in $work ..." >&2
  rm -rf "$work"
  python3 "$root/tools/make-grep-tree.py" "$work" --megabytes "$mb" --files "$files"
  echo "$shape" >"$work/shape"
fi
echo "tree: $(du -sm "$work/mixed" | cut -f1) MB mixed, $(du -sm "$work/utf8" | cut -f1) MB UTF-8 copy," \
  "$(find "$work/mixed" -type f | wc -l) files; $(nproc) processors" >&2

# ---------------------------------------------------------------- correctness
# Every line a decode of each file finds, and no other: per file, the number
# of lines holding the word (and matching the regex) against expected.tsv.
check() {
  local column=$1 pattern=$2
  diff <(cd "$work/mixed" && "$tarnwick" grep -c "$pattern" | LC_ALL=C sort) \
       <(awk -F'\t' -v c="$column" '$c > 0 { print $1 ":" $c }' "$work/expected.tsv" | LC_ALL=C sort) >&2 ||
    { echo "tarnwick grep '$pattern' does not find what a decode finds" >&2; exit 1; }
}
check 2 "$word"
check 3 "$regex"
echo "tarnwick grep finds, in every file, the lines a decode of it finds (both patterns)" >&2

# ---------------------------------------------------------------- timing
nkf_pipeline() {  # the best a user can do today on the mixed tree
  find . -type f -print0 | xargs -0 -P"$(nproc)" -n 16 sh -c \
    'for f; do nkf -w "$f" | grep -HnaE ${NKF_CONTEXT:-} --label="$f" "$0"; done' "$1"
}
commands=(
  "tarnwick|mixed|$tarnwick grep -F PAT"
  "rg|utf8|rg -n -F PAT"
  "ugrep|utf8|ugrep -rn -F PAT"
  "grep|utf8|grep -rn -F PAT"
  "nkf|mixed|nkf_pipeline PAT"
)
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }

status=0
for kind in word regex; do
  if [ $kind = word ]; then pat=$word; else pat=$regex; fi
  declare -A times=()
  for ((r = 0; r < runs; r++)); do
    for entry in "${commands[@]}"; do
      IFS='|' read -r name dir cmd <<<"$entry"
      [ $kind = regex ] && cmd=${cmd// -F / }
      [ $kind = regex ] && [ $name = grep ] && cmd="grep -rnE PAT"
      [ $kind = regex ] && [ $name = nkf ] && cmd="nkf_pipeline PAT"
      if [ "$context" -gt 0 ]; then
        if [ $name = nkf ]; then cmd="NKF_CONTEXT=-C$context $cmd"; else cmd="${cmd/ PAT/ -C $context PAT}"; fi
      fi
      cmd=${cmd//PAT/\"\$pat\"}
      start=$(now)
      (cd "$work/$dir" && eval "$cmd" >/dev/null) || true
      times[$name]+="$(echo "$(now) - $start" | bc -l) "
    done
  done
  printf '%-6s %-22s' "$kind" "'$pat'$([ "$context" -gt 0 ] && echo " -C $context")"
  for entry in "${commands[@]}"; do
    name=${entry%%|*}
    m=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | median)
    eval "med_$name=$m"
    printf '  %s %.3f s' "$name" "$m"
  done
  printf '\n'
  ratio_rg=$(echo "$med_tarnwick / $med_rg" | bc -l)
  speedup=$(echo "$med_nkf / $med_tarnwick" | bc -l)
  printf '       tarnwick / rg = %.2f (target <= 2); nkf pipeline / tarnwick = %.1f (target >= 10)\n' \
    "$ratio_rg" "$speedup"
  if (($(echo "$ratio_rg > 2" | bc -l))) || (($(echo "$speedup < 10" | bc -l))); then status=1; fi
  unset times
done
exit $status
