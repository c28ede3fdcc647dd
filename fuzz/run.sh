#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build/fuzz and
# runs each for a given number of seconds, one after another, keeping its
# corpus in fuzz/corpus/TARGET and any crash in build/fuzz/findings/TARGET.
#
# usage: fuzz/run.sh [SECONDS] [TARGET...]
#   SECONDS  per target (default 60)
#   TARGET   fuzz_unicode_detector, fuzz_unicode_detector_words,
#            fuzz_legacy_detector, fuzz_nkf_guess, fuzz_split_lines
#            (default: every one that was built)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds=${1:-60}
[ $# -gt 0 ] && shift

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF >/dev/null
all="fuzz_unicode_detector fuzz_unicode_detector_words fuzz_legacy_detector fuzz_nkf_guess fuzz_split_lines"
targets=${*:-$all}
for t in $targets; do
  cmake --build "$build" -j2 --target "$t" >/dev/null 2>"$build/$t.build.log" ||
    { echo "$t: not built (see $build/$t.build.log)"; continue; }
done

# Seeds: slices of the benchmark prose in each encoding, and escape sequences.
seeds="$build/seeds"
if [ ! -d "$seeds" ]; then
  mkdir -p "$seeds"
  prose="$root/bench/data/prose-ja.txt"
  for cs in CP932 EUC-JP ISO-2022-JP UTF-8 UTF-16LE UTF-16BE UTF-7; do
    head -c 600 "$prose" | iconv -f UTF-8 -t "$cs" -c >"$seeds/$cs" 2>/dev/null || true
  done
  printf '\376\377\0a\0b' >"$seeds/bom-be"
  printf '\357\273\277abc\r\n' >"$seeds/bom-utf8"
  printf '\033$B0B0D\033(J\033(I12\033$(D0B\033&@\033$B\r\n' >"$seeds/escapes"
  printf '+ZeVnLIqe- a+b x++\n' >"$seeds/utf7"
fi

maxlen() {
  case $1 in
    fuzz_split_lines) echo 4096 ;;
    *) echo 16384 ;;
  esac
}

printf '%-30s %12s %8s %8s %9s\n' target execs cov ft findings
for t in $targets; do
  bin="$build/fuzz/$t"
  [ -x "$bin" ] || continue
  corpus="$root/fuzz/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  log="$build/$t.log"
  "$bin" "$corpus" "$seeds" -max_total_time="$seconds" -max_len="$(maxlen "$t")" \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1 || true
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  found=$(find "$findings" -type f | wc -l)
  printf '%-30s %12s %8s %8s %9s\n' "$t" "${execs:--}" "${cov:--}" "${ft:--}" "$found"
  [ "$found" -eq 0 ] || echo "  see $log and $findings"
done
