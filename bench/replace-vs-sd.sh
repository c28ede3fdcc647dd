#!/usr/bin/env bash
# Replace benchmark, in two parts.
#
# 1. The Linux kernel's source (Debian's linux-source package, about 78,000
#    files): "tarnwick replace -F before after" against what a user runs
#    today, "rg -l -0 -F before | xargs -0 sd -s before after" (sd's -s is
#    its fixed-string mode), each on its own fresh copy of the tree, page
#    cache warm, in turn, several times. The two trees must come out the
#    same; the medians and their ratio are reported with the target
#      tarnwick replace <= 1.2 x the rg | sd pipeline,
#    tarnwick keeping its undo journal and making every save durable (sd
#    makes none: it renames a temporary file over each, without fsync).
# 2. The mixed tree of the search benchmark (tools/make-grep-tree.py: every
#    charset kind, CR, LF, CR LF and mixed line ends): "tarnwick replace -F
#    の ノ" (many matches on most lines, inside UTF-7's base64 runs and
#    ISO-2022-JP's kanji runs too) must leave every text file, decoded with
#    its own codec, reading as the original with the word replaced, and every other byte
#    (signature, line ends, binary files) as it was; sd on the same tree is
#    counted for the files it changes (the UTF-8 ones only).
#
# usage: bench/replace-vs-sd.sh [WORKDIR]
#   WORKDIR      where the trees are made (default: /tmp/tarnwick-replace-bench;
#                the kernel's tree is unpacked once and reused)
#   TARNWICK=... the tarnwick binary (default: build/native/tarnwick)
#   RUNS=n       measured runs of each (default: 3)
#   MB=n FILES=n the mixed tree's size (default: 30 MB in 180 files)
#   JOURNAL=on   tarnwick keeps its undo journal in WORKDIR/journal (the
#                default, as a user's run does); JOURNAL=off: --no-journal
# Exit status: 0 when the trees agree and the target is met, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
tarnwick=${TARNWICK:-$root/build/native/tarnwick}
runs=${RUNS:-3}
mb=${MB:-30}
files=${FILES:-180}
work=${1:-${TMPDIR:-/tmp}/tarnwick-replace-bench}
journal=${JOURNAL:-on}
case $journal in
  on) journal_args=(--journal "$work/journal") ;;
  off) journal_args=(--no-journal) ;;
  *) echo "JOURNAL is on or off, not $journal" >&2; exit 2 ;;
esac
export LC_ALL=C.UTF-8

. "$root/scripts/lib/common.sh"
need_packages sd ripgrep linux-source-6.1 xz-utils python3
[ -x "$tarnwick" ] || { echo "no tarnwick at $tarnwick (build it with scripts/build)" >&2; exit 2; }
status=0

# ------------------------------------------------------------ 1. the kernel
tarball=$(ls /usr/src/linux-source-*.tar.xz | sort -V | tail -1)
pristine=$work/linux
mkdir -p "$work"
if [ ! -f "$work/linux.shape" ] || [ "$(cat "$work/linux.shape")" != "$(cksum <"$tarball")" ]; then
  echo "unpacking $tarball ..." >&2
  rm -rf "$pristine" "$work/unpack"
  mkdir -p "$work/unpack"
  tar -C "$work/unpack" -xf "$tarball"
  mv "$work/unpack"/* "$pristine"
  rmdir "$work/unpack"
  cksum <"$tarball" >"$work/linux.shape"
fi
echo "kernel tree: $(find "$pristine" -type f | wc -l) files, $(du -sm "$pristine" | cut -f1) MB;" \
  "$(cd "$pristine" && rg -l -F before | wc -l) hold \"before\"; $(nproc) processors" >&2

fresh() {  # fresh DIR: a copy of the kernel's tree, on the disk before timing
  rm -rf "$1"
  cp -a "$pristine" "$1"
  sync
}
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

peer_times=() tarnwick_times=()
for ((run = 1; run <= runs; run++)); do
  for who in peer tarnwick; do
    # The order alternates, so that neither always runs after the other.
    if (( run % 2 == 0 )); then who=$([ "$who" = peer ] && echo tarnwick || echo peer); fi
    fresh "$work/$who"
    rm -rf "$work/journal"
    start=$(now)
    if [ "$who" = peer ]; then
      (cd "$work/peer" && rg -l -0 -F before | xargs -0 sd -s before after)
    else
      (cd "$work/tarnwick" && "$tarnwick" replace "${journal_args[@]}" -F before after 2>"$work/tarnwick.err" >/dev/null) ||
        { echo "tarnwick replace failed:" >&2; tail -5 "$work/tarnwick.err" >&2; exit 1; }
    fi
    took=$(echo "$(now) - $start" | bc)
    if [ "$who" = peer ]; then peer_times+=("$took"); else tarnwick_times+=("$took"); fi
    echo "run $run: $who ${took}s" >&2
  done
done
if diff -rq "$work/peer" "$work/tarnwick" >"$work/differ.txt"; then
  echo "the trees are the same: $(cd "$pristine" && diff -rq . "$work/tarnwick" | wc -l) files replaced" >&2
else
  echo "the trees differ in $(wc -l <"$work/differ.txt") files, e.g.:" >&2
  head -5 "$work/differ.txt" >&2
  status=1
fi
peer=$(printf '%s\n' "${peer_times[@]}" | median)
mine=$(printf '%s\n' "${tarnwick_times[@]}" | median)
ratio=$(echo "scale=2; $mine / $peer" | bc)
printf '%-44s %8.2fs\n' "rg -l -0 -F before | xargs -0 sd -s" "$peer" "tarnwick replace -F (journal $journal)" "$mine"
verdict=met
(( $(echo "$ratio <= 1.2" | bc) )) || { verdict=missed; status=1; }
echo "ratio ${ratio}x (target <= 1.2x): $verdict"

# ------------------------------------------------------- 2. the mixed tree
mixed=$work/mixed-tree
shape="mb=$mb files=$files $(cksum <"$root/tools/make-grep-tree.py") $(cksum <"$here/data/prose-ja.txt")"
if [ ! -f "$mixed/shape" ] || [ "$(cat "$mixed/shape")" != "$shape" ]; then
  rm -rf "$mixed"
  python3 "$root/tools/make-grep-tree.py" "$mixed" --megabytes "$mb" --files "$files"
  echo "$shape" >"$mixed/shape"
fi
for who in tarnwick sd; do
  rm -rf "$work/mixed-$who"
  cp -a "$mixed/mixed" "$work/mixed-$who"
done
word=の new=ノ
(cd "$work/mixed-tarnwick" && "$tarnwick" replace --no-journal -F "$word" "$new" 2>"$work/mixed.err" >/dev/null) ||
  { echo "tarnwick replace on the mixed tree: $(tail -1 "$work/mixed.err")" >&2; status=1; }
(cd "$work/mixed-sd" && rg -l -0 -F "$word" | xargs -0 sd -s "$word" "$new")
python3 - "$mixed/mixed" "$work/mixed-tarnwick" "$work/mixed-sd" "$word" "$new" <<'EOF' || status=1
import os, re, sys
original, replaced, by_sd, word, new_word = sys.argv[1:6]
codecs = [("sjis", "cp932", b""), ("euc", "euc_jp", b""), ("jis", "iso2022_jp", b""),
          ("utf8-bom", "utf-8", b"\xef\xbb\xbf"), ("utf8", "utf-8", b""),
          ("utf16le-bom", "utf-16-le", b"\xff\xfe"), ("utf16le", "utf-16-le", b""),
          ("utf16be-bom", "utf-16-be", b"\xfe\xff"), ("utf16be", "utf-16-be", b""), ("utf7", "utf-7", b"")]
kinds, wrong, changed, sd_changed = {}, 0, 0, {}
for top, _, names in os.walk(original):
    for name in names:
        rel = os.path.relpath(os.path.join(top, name), original)
        old = open(os.path.join(original, rel), "rb").read()
        new = open(os.path.join(replaced, rel), "rb").read()
        other = open(os.path.join(by_sd, rel), "rb").read()
        kind = next((k for k in codecs if re.match(re.escape(k[0]) + r"(-cr|-mixed)?-\d", name)), None)
        label = kind[0] if kind else "binary"
        kinds.setdefault(label, [0, 0])
        if kind is None:
            ok = new == old
        else:
            _, codec, signature = kind
            text = old[len(signature):].decode(codec)
            ok = new.startswith(signature) and new[len(signature):].decode(codec) == text.replace(word, new_word)
        kinds[label][0] += 1
        kinds[label][1] += new != old
        sd_changed[label] = sd_changed.get(label, 0) + (other != old)
        if not ok:
            wrong += 1
            print("%s: not the original with the word replaced in its own charset" % rel)
for label in sorted(kinds):
    print("%-12s %4d files, %4d replaced by tarnwick, %4d by sd" % (label, kinds[label][0], kinds[label][1],
                                                                    sd_changed.get(label, 0)))
print("mixed tree: %s" % ("every file replaced in its own charset" if wrong == 0 else "%d files wrong" % wrong))
sys.exit(1 if wrong else 0)
EOF
exit $status
