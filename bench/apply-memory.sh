#!/usr/bin/env bash
# Peak memory of "tarnwick apply" on one file of many short lines: a file of
# MB megabytes of one-byte lines ("a\n"), three lines edited. Reported with
# the target, peak resident memory <= 2 x the file + 32 MiB, and a second run
# under "ulimit -v 1200000" (the address space of a 32-bit process, roughly),
# which must apply every edit (exit 0): no abort, and no file skipped. The tree of
# many 150 KB files is measured by bench/apply-vs-copy.sh (its peak memory).
#
# usage: bench/apply-memory.sh [WORKDIR]
#   MB=n          size of the file in MB (default: 200)
#   TARNWICK=...  the tarnwick binary (default: build/native/tarnwick)
# Exit status: 0 when the target is met and nothing aborts, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
tarnwick=${TARNWICK:-$root/build/native/tarnwick}
mb=${MB:-200}
work=${1:-${TMPDIR:-/tmp}/tarnwick-apply-memory}
export LC_ALL=C.UTF-8

. "$root/scripts/lib/common.sh"
need_packages time
[ -x "$tarnwick" ] || { echo "no tarnwick at $tarnwick (build it with scripts/build)" >&2; exit 2; }

mkdir -p "$work"
file=$work/lines.txt
bytes=$((mb * 1000000))
lines=$((bytes / 2))
make_file() {
  head -c "$bytes" < <(yes a) > "$file"
}
printf 'lines.txt(1): first\nlines.txt(%d): middle\nlines.txt(%d): last\n' $((lines / 2)) "$lines" > "$work/results.txt"

# The undo journal of each run stays in the work directory.
export XDG_STATE_HOME=$work/state
status=0
make_file
/usr/bin/time -v -o "$work/time.txt" "$tarnwick" apply --base "$work" "$work/results.txt" </dev/null \
  2>"$work/err.txt" || true
peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
target=$(( (2 * bytes + 32 * 1048576) / 1024 ))
verdict=met
[ "$peak" -le "$target" ] || { verdict=MISSED; status=1; }
echo "$mb MB of one-byte lines: peak resident memory $peak KiB (target <= $target KiB: 2 x the file + 32 MiB) $verdict"
tail -n 1 "$work/err.txt"

make_file
set +e
(ulimit -v 1200000; "$tarnwick" apply --base "$work" "$work/results.txt" </dev/null 2>"$work/err-limited.txt")
code=$?
set -e
if [ "$code" -ge 128 ]; then
  echo "under ulimit -v 1200000: killed or aborted (exit $code) FAILED"
  status=1
elif [ "$code" -ne 0 ]; then
  echo "under ulimit -v 1200000: exit $code, $(tail -n 1 "$work/err-limited.txt") FAILED"
  status=1
else
  echo "under ulimit -v 1200000: exit $code, $(tail -n 1 "$work/err-limited.txt")"
fi
rm -f "$file"
exit $status
