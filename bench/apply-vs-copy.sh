#!/usr/bin/env bash
# Whole-run benchmark: "tarnwick apply" over a tree of 1,000 Japanese text
# files of about 150 KB each, in every charset kind Tarnwick edits, with a
# grep result of 10,000 edited lines (ten per file), against a durable copy
# of the same tree ("cp -r" followed by "sync -f" on the copy). The two are
# measured in turn, several times, in the same run; the medians, their
# ratio and tarnwick's peak memory are reported with the targets:
#   apply  <= 1.3 x the durable copy
#   peak resident memory <= 2 x the largest file + 32 MiB
# For comparison it also times a durable copy that replaces an earlier copy
# (removing it first), which frees as many files as apply replaces, and the
# removal alone: on a file system that discards freed blocks at once (ext4
# mounted with "discard", above all without a journal) freeing a file waits
# for the device, and apply, which frees every original it replaces, pays
# that wait for each of them where the plain copy pays it for none.
#
# usage: bench/apply-vs-copy.sh [WORKDIR]
#   WORKDIR      where the tree is made (default: a directory in /tmp; reused
#                when it already holds a tree of the same shape)
#   TARNWICK=... the tarnwick binary (default: build/native/tarnwick)
#   RUNS=n       measured runs of each (default: 5)
#   FILES=n      files in the tree (default: 1000); LINES=n edits per file (10)
#   KB=n         approximate size of each file in KiB (default: 150)
#   JOURNAL=on   apply keeps its undo journal in WORKDIR/journal (the
#                default, as a user's run does); JOURNAL=off: --no-journal
# Exit status: 0 when both targets are met, 1 when one is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
tarnwick=${TARNWICK:-$root/build/native/tarnwick}
runs=${RUNS:-5}
files=${FILES:-1000}
edits=${LINES:-10}
kb=${KB:-150}
work=${1:-${TMPDIR:-/tmp}/tarnwick-apply-vs-copy}
journal=${JOURNAL:-on}
case $journal in
  on) journal_args=(--journal "$work/journal") ;;
  off) journal_args=(--no-journal) ;;
  *) echo "JOURNAL is on or off, not $journal" >&2; exit 2 ;;
esac
export LC_ALL=C.UTF-8

. "$root/scripts/lib/common.sh"
need_packages time perl  # /usr/bin/time for the peak memory
[ -x "$tarnwick" ] || { echo "no tarnwick at $tarnwick (build it with scripts/build)" >&2; exit 2; }
for tool in perl iconv cp sync /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

# ---------------------------------------------------------------- the tree
# Text comes from the Japanese prose in bench/data (or, without it, from the
# examples), cut into sentences and laid out in lines of one to three
# sentences in a fixed pseudo-random order, so every file is different.
prose=$here/data/prose-ja.txt
[ -s "$prose" ] || prose=$root/examples/utf8/notes.md
shape="files=$files kb=$kb edits=$edits source=$(cksum <"$prose")"
tree=$work/tree
if [ ! -f "$work/shape" ] || [ "$(cat "$work/shape")" != "$shape" ]; then
  echo "making $files files of about $kb KB in $tree ..." >&2
  rm -rf "$work"
  mkdir -p "$work/plain" "$tree"
  # Writes plain/N.txt (UTF-8 with the file's line ends), a list of
  # "N.txt KIND" and results.txt (the edited lines, grouped by file).
  perl -CSD -Mutf8 -e '
    my ($prose, $dir, $files, $kb, $edits) = @ARGV;
    open my $in, "<:encoding(UTF-8)", $prose or die;
    local $/; my $text = <$in>; close $in;
    my @sentences = grep { /\S/ } map { s/^\s+|\s+$//gr } split /(?<=[。！？])/, $text;
    my @words = qw(the server keeps each line of the file as it was and writes
                   back only the lines that were edited in the grep result so
                   that every other byte stays exactly where it stood);
    # kind, bytes per character (to size the file), line ends
    my @kinds = (["sjis", 2, "crlf"], ["euc", 2, "lf"], ["jis", 2.6, "crlf"],
                 ["ascii", 1, "lf"], ["utf8", 3, "lf"], ["utf8-bom", 3, "crlf"],
                 ["utf16le-bom", 2, "crlf"], ["utf16be-bom", 2, "cr"],
                 ["utf16le", 2, "mixed"], ["utf16be", 2, "lf"], ["utf7", 2.7, "crlf"]);
    my @turn = ("\r\n", "\n", "\r");
    my $seed = 20240401;
    my $rand = sub { $seed = ($seed * 1103515245 + 12345) % 2147483648; $seed };
    open my $list, ">", "$dir/list" or die;
    open my $results, ">", "$dir/results.txt" or die;
    for my $n (0 .. $files - 1) {
      my ($kind, $bpc, $eol) = @{ $kinds[$n % @kinds] };
      my $chars = int($kb * 1024 / $bpc);
      my (@lines, $total);
      while ($total < $chars) {
        my $line;
        if ($kind eq "ascii") {
          $line = join " ", map { $words[$rand->() % @words] } 1 .. 8 + $rand->() % 12;
        } else {
          $line = join "", map { $sentences[$rand->() % @sentences] } 1 .. 1 + $rand->() % 3;
        }
        push @lines, $line;
        $total += length($line) + 1;
      }
      my $name = sprintf "%s/%04d.txt", $kind, $n;
      open my $out, ">", "$dir/plain/" . ($name =~ s{/}{_}r) or die;
      for my $i (0 .. $#lines) {
        my $end = $eol eq "crlf" ? "\r\n" : $eol eq "cr" ? "\r" : $eol eq "lf" ? "\n" : $turn[$i % 3];
        $end = "" if $i == $#lines && $n % 2;  # every other file ends without a line end
        print $out $lines[$i], $end;
      }
      close $out;
      print $list "$name $kind\n";
      for my $k (0 .. $edits - 1) {
        my $number = 1 + int((2 * $k + 1) * @lines / (2 * $edits));
        my $new = $kind eq "ascii" ? "[rev] $lines[$number - 1]" : "【改訂】$lines[$number - 1]";
        print $results "$name($number): $new\n";
      }
    }' "$prose" "$work" "$files" "$kb" "$edits"

  while read -r name kind; do
    mkdir -p "$tree/$(dirname "$name")"
    plain=$work/plain/${name//\//_}
    case $kind in
      sjis) iconv -f UTF-8 -t CP932 "$plain" ;;
      euc) iconv -f UTF-8 -t EUC-JP "$plain" ;;
      jis) iconv -f UTF-8 -t ISO-2022-JP "$plain" ;;
      ascii | utf8) cat "$plain" ;;
      utf8-bom) printf '\xEF\xBB\xBF'; cat "$plain" ;;
      utf16le-bom) printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE "$plain" ;;
      utf16be-bom) printf '\xFE\xFF'; iconv -f UTF-8 -t UTF-16BE "$plain" ;;
      utf16le) iconv -f UTF-8 -t UTF-16LE "$plain" ;;
      utf16be) iconv -f UTF-8 -t UTF-16BE "$plain" ;;
      # Every shifted run closed by "-", as careful UTF-7 writers do.
      utf7) iconv -f UTF-8 -t UTF-7 "$plain" | perl -pe 's/(\+[A-Za-z0-9+\/]+)(?=[\r\n]|\z)/$1-/g' ;;
    esac >"$tree/$name"
  done <"$work/list"
  rm -rf "$work/plain"
  echo "$shape" >"$work/shape"
fi

results=$work/results.txt
bytes=$(du -sb "$tree" | cut -f1)
largest=$(find "$tree" -type f -printf '%s\n' | sort -n | tail -1)
count=$(find "$tree" -type f | wc -l)
echo "tree: $count files, $((bytes / 1024 / 1024)) MiB, largest $largest bytes; $(wc -l <"$results") edited lines"

# The kinds tarnwick decides, once (not timed): every file must be text.
"$tarnwick" detect $(find "$tree" -type f | sort) | grep -oE ': KC_[A-Za-z0-9_]+' | sed 's/^: //' | sort | uniq -c |
  sed 's/^/  /'

# ---------------------------------------------------------------- runs
# Both read a warm page cache; each starts with nothing left to write back.
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
apply_times=() copy_times=() replace_times=() remove_times=() peaks=() cpus=()
# Other work on the machine stretches the longer run more than the shorter:
# the load is shown, and tarnwick's own processor time beside its wall time.
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
copy=$work/copy
# For comparison only: a durable copy that replaces an earlier copy of the
# tree, so that it frees as many files as apply replaces. On a file system
# that discards freed blocks at once, freeing costs every file a wait for
# the device, which the plain copy (whose old tree goes outside its timing)
# never pays.
previous=$work/previous
rm -rf "$previous"
cp -r "$tree" "$previous"
# Without a journal ext4 discards a freed file's blocks in the removal itself.
fs_source=$(findmnt -no SOURCE -T "$tree" 2>/dev/null || true)
fs_type=$(findmnt -no FSTYPE -T "$tree" 2>/dev/null || echo unknown)
fs_journal=
if [ "$fs_type" = ext4 ] && [ -d /proc/fs/jbd2 ]; then
  if compgen -G "/proc/fs/jbd2/$(basename "$fs_source")-*" >/dev/null; then fs_journal=", with a journal"; else fs_journal=", without a journal"; fi
fi
echo "file system of the tree: $fs_type$fs_journal, mounted with: $(findmnt -no OPTIONS -T "$tree" 2>/dev/null || echo unknown)"
for i in $(seq "$runs"); do
  # A line given the text it already has is not written: each run's edits
  # carry a mark of their own, so that every run changes every edited line.
  sed -e "s/): 【改訂】/): 【改訂$$-$i】/" -e "s/): \[rev\] /): [rev$$-$i] /" "$results" >"$work/results-run.txt"
  # Each run starts a journal of its own, as the first run of a user does.
  rm -rf "$work/journal"
  sync
  start=$(now)
  /usr/bin/time -f '%M %U %S' -o "$work/rss" "$tarnwick" apply --base "$tree" --long-lines=replace "${journal_args[@]}" \
    "$work/results-run.txt" \
    2>"$work/apply.err" || { echo "tarnwick apply failed:" >&2; tail -5 "$work/apply.err" >&2; exit 2; }
  apply_times+=("$(since "$start")")
  read -r rss user system <"$work/rss"
  peaks+=("$rss")
  cpus+=("$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')")
  tail -1 "$work/apply.err" | grep -q "$((files * edits)) lines changed, 0 unchanged, 0 not replaced; $files files written" ||
    { echo "unexpected outcome: $(tail -1 "$work/apply.err")" >&2; exit 2; }

  rm -rf "$copy"
  sync
  start=$(now)
  cp -r "$tree" "$copy"
  sync -f "$copy"
  copy_times+=("$(since "$start")")

  sync
  start=$(now)
  rm -rf "$previous"
  remove_times+=("$(since "$start")")
  cp -r "$tree" "$previous"
  sync -f "$previous"
  replace_times+=("$(since "$start")")
  printf '  run %d: apply %.2f s (processor %.2f s, peak %d KiB), durable copy %.2f s, copy replacing a copy %.2f s (its removal %.2f s)\n' \
    "$i" "${apply_times[-1]}" "${cpus[-1]}" "${peaks[-1]}" "${copy_times[-1]}" "${replace_times[-1]}" "${remove_times[-1]}"
done
rm -rf "$copy" "$previous"
if [ "$journal" = on ]; then
  printf 'undo journal of a run (%d edits): %d KiB\n' "$((files * edits))" "$(du -sk "$work/journal" | cut -f1)"
fi

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
apply_median=$(median "${apply_times[@]}")
copy_median=$(median "${copy_times[@]}")
peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
ratio=$(awk -v a="$apply_median" -v c="$copy_median" 'BEGIN { printf "%.2f", a / c }')
limit_kib=$(((2 * largest + 32 * 1024 * 1024) / 1024))
time_met=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.3) ? "met" : "MISSED" }')
memory_met=$([ "$peak" -le "$limit_kib" ] && echo met || echo MISSED)

printf '\napply (journal %s) median %.2f s (processor time median %.2f s), durable copy median %.2f s: ratio %s (target <= 1.30) %s\n' \
  "$journal" "$apply_median" "$(median "${cpus[@]}")" "$copy_median" "$ratio" "$time_met"
replace_median=$(median "${replace_times[@]}")
printf 'for comparison: a durable copy replacing an earlier copy (freeing as many files) median %.2f s: ratio %s; removing the earlier copy alone median %.2f s\n' \
  "$replace_median" "$(awk -v a="$apply_median" -v c="$replace_median" 'BEGIN { printf "%.2f", a / c }')" \
  "$(median "${remove_times[@]}")"
printf 'peak resident memory %d KiB (target <= %d KiB: 2 x %d bytes + 32 MiB) %s\n' \
  "$peak" "$limit_kib" "$largest" "$memory_met"
[ "$time_met" = met ] && [ "$memory_met" = met ]
