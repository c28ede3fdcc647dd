#!/usr/bin/env bash
# The search at scale against rg: "tarnwick grep" on trees in the charsets
# users have, rg on a UTF-8/LF copy of the same trees (the same hits: the
# fair speed anchor). Trees are made by tools/make-grep-bench.py at run time
# (about 3 GB; reused when the generator and the sizes are unchanged).
#
# Reported, as tarnwick / rg ratios of median wall times (page cache warm),
# with peak resident memory (/usr/bin/time -v) of one run each:
#   tree  (300 MB mixed): rare literal, common literal, regex, -i
#         on every processor and pinned to two (taskset -c 0,1)
#   big   (one 1 GB CP932 file): rare literal, -i
#   small (80,000 UTF-8 files of 0.3-30 KB): rare literal
#   first (tree): the time to the first line of output, common literal
# Targets: tree <= 1.5 (-i <= 2); big <= 2 with peak <= size + 64 MB; small
# <= 1.5 with peak <= 64 MB; first <= 2. Before timing, the lines each tool
# finds are compared file by file (-c) on the tree.
#
# usage: bench/grep-scale.sh [WORKDIR]
#   TARNWICK=...  the binary (default: build/native/tarnwick)
#   RUNS=n        measured runs of each command (default: 3)
#   MB=n BIG_MB=n SMALL_FILES=n   the sizes (default 300, 1000, 80000)
#   CASES="tree big small first"  which parts to run
# Exit status: 0 when every target is met, 1 when one is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
tarnwick=${TARNWICK:-$root/build/native/tarnwick}
runs=${RUNS:-3}
mb=${MB:-300}
big_mb=${BIG_MB:-1000}
small_files=${SMALL_FILES:-80000}
cases=${CASES:-tree big small first}
work=${1:-${TMPDIR:-/tmp}/tarnwick-grep-scale}
export LC_ALL=C.UTF-8

. "$root/scripts/lib/common.sh"
need_packages ripgrep python3 time util-linux bc
[ -x "$tarnwick" ] || { echo "no tarnwick at $tarnwick (build it with scripts/build)" >&2; exit 2; }

shape="mb=$mb big=$big_mb small=$small_files $(cksum <"$root/tools/make-grep-bench.py") $(cksum <"$root/tools/make-grep-tree.py")"
if [ ! -f "$work/shape" ] || [ "$(cat "$work/shape")" != "$shape" ]; then
  echo "making the trees in $work ..." >&2
  rm -rf "$work"
  python3 "$root/tools/make-grep-bench.py" "$work" --megabytes "$mb" --big-megabytes "$big_mb" \
    --small-files "$small_files"
  echo "$shape" >"$work/shape"
fi
out=$work/out
mkdir -p "$out"

rare='議事録'
common='さん'
regex='第[0-9]+回議事録'
latin='meeting notes'

now() { date +%s.%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# Median wall time of a command run in a folder; its output goes to a file
# (rg treats /dev/null as a sign to stop at the first match).
timed() {
  local dir=$1; shift
  local t=()
  for ((r = 0; r < runs; r++)); do
    local start; start=$(now)
    (cd "$dir" && "$@" >"$out/stdout" 2>"$out/stderr") || true
    t+=("$(echo "$(now) - $start" | bc -l)")
  done
  printf '%s\n' "${t[@]}" | median
}
# Peak resident memory in MiB of one run.
peak() {
  local dir=$1; shift
  (cd "$dir" && /usr/bin/time -v "$@" >"$out/stdout" 2>"$out/time") || true
  awk '/Maximum resident set size/ { printf "%.0f", $6 / 1024 }' "$out/time"
}
# Seconds to the first line of output.
first_line() {
  local dir=$1; shift
  (cd "$dir" && python3 -c '
import subprocess, sys, time
start = time.monotonic()
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
p.stdout.readline()
print(f"{time.monotonic() - start:.4f}")
p.kill()
p.wait()' "$@")
}

status=0
report() {  # name tarnwick-seconds rg-seconds target [peak-t peak-rg]
  local ratio; ratio=$(echo "$2 / $3" | bc -l)
  printf '%-34s tarnwick %7.3f s  rg %7.3f s  ratio %5.2f (target <= %s)%s\n' "$1" "$2" "$3" "$ratio" "$4" "${5:-}"
  if (($(echo "$ratio > $4" | bc -l))); then status=1; fi
}

procs="$(nproc) processors"
if [[ " $cases " == *" tree "* ]]; then
  mixed=$work/tree/mixed utf8=$work/tree/utf8
  echo "tree: $(du -sm "$mixed" | cut -f1) MB mixed, $(du -sm "$utf8" | cut -f1) MB UTF-8 copy," \
    "$(find "$mixed" -type f | wc -l) files; $procs" >&2
  # The same lines in every text file: counts per file, binaries aside.
  for pat in "-F|$rare" "-F|$common" "|$regex" "-i|$latin"; do
    flag=${pat%%|*} p=${pat#*|}
    diff <(cd "$mixed" && "$tarnwick" grep $flag -c -- "$p" | grep -v '/binary-' | LC_ALL=C sort) \
         <(cd "$utf8" && rg $flag -c -- "$p" | grep -v '/binary-' | LC_ALL=C sort) >&2 ||
      { echo "tarnwick grep $flag '$p' and rg find different lines" >&2; exit 1; }
  done
  echo "tarnwick grep and rg find the same lines in every text file (all four patterns)" >&2
  for pin in "" "taskset -c 0,1"; do
    for pat in "rare|-F|$rare|1.5" "common|-F|$common|1.5" "regex||$regex|1.5" "-i||$latin|2"; do
      IFS='|' read -r name flag p target <<<"$pat"
      [ "$name" = -i ] && flag=-i
      t=$(timed "$mixed" $pin "$tarnwick" grep $flag -- "$p")
      r=$(timed "$utf8" $pin rg -n $flag -- "$p")
      mt=$(peak "$mixed" $pin "$tarnwick" grep $flag -- "$p")
      mr=$(peak "$utf8" $pin rg -n $flag -- "$p")
      report "tree $name${pin:+ (2 processors)}" "$t" "$r" "$target" "  peak ${mt} / ${mr} MiB"
    done
  done
fi

if [[ " $cases " == *" big "* ]]; then
  size_mb=$(( $(stat -c %s "$work/big/mixed/big.txt") / 1048576 ))
  for pat in "rare|-F|$rare" "-i|-i|$latin"; do
    IFS='|' read -r name flag p <<<"$pat"
    t=$(timed "$work/big/mixed" "$tarnwick" grep $flag -- "$p" big.txt)
    r=$(timed "$work/big/utf8" rg -n $flag -- "$p" big.txt)
    mt=$(peak "$work/big/mixed" "$tarnwick" grep $flag -- "$p" big.txt)
    report "big ($size_mb MiB CP932) $name" "$t" "$r" 2 "  peak ${mt} MiB (target <= $((size_mb + 64)))"
    if ((mt > size_mb + 64)); then status=1; fi
  done
fi

if [[ " $cases " == *" small "* ]]; then
  echo "small: $(find "$work/small" -type f | wc -l) files, $(du -sm "$work/small" | cut -f1) MB" >&2
  t=$(timed "$work/small" "$tarnwick" grep -F -- "$rare")
  r=$(timed "$work/small" rg -n -F -- "$rare")
  mt=$(peak "$work/small" "$tarnwick" grep -F -- "$rare")
  mr=$(peak "$work/small" rg -n -F -- "$rare")
  report "small tree rare" "$t" "$r" 1.5 "  peak ${mt} / ${mr} MiB (target <= 64)"
  if ((mt > 64)); then status=1; fi
fi

if [[ " $cases " == *" first "* ]]; then
  t=() r=()
  for ((k = 0; k < runs; k++)); do
    t+=("$(first_line "$work/tree/mixed" "$tarnwick" grep -F -- "$common")")
    r+=("$(first_line "$work/tree/utf8" rg -n -F -- "$common")")
  done
  report "first line (tree, common)" "$(printf '%s\n' "${t[@]}" | median)" "$(printf '%s\n' "${r[@]}" | median)" 2
fi
exit $status
