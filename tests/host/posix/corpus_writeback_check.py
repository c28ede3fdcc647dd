#!/usr/bin/env python3
# Checks edits written into copies of labelled files with the label's own
# codec: each file, decoded whole, must read as its original with the one
# line replaced (every other line, line ends included, as it was).
# usage: corpus_writeback_check.py EDITS ORIGINALS COPIES
#   EDITS: lines "id<TAB>codec<TAB>N<TAB>suffix", N counting CR, LF and CR LF
#   line ends from 1; the new line is the old one (as the codec reads it)
#   with suffix appended. codec "iconv:NAME" decodes through iconv.
import re
import subprocess
import sys


def decode(data, codec):
    if codec.startswith("iconv:"):
        done = subprocess.run(["iconv", "-f", codec[6:], "-t", "UTF-8"], input=data, capture_output=True)
        if done.returncode != 0:
            raise ValueError(done.stderr.decode(errors="replace").strip())
        return done.stdout.decode("utf-8")
    return data.decode(codec)


def main():
    edits, originals, copies = sys.argv[1:4]
    failures = 0
    checked = 0
    for row in open(edits, encoding="utf-8").read().splitlines():
        ident, codec, number, suffix = row.split("\t")
        number = int(number)
        path = "%s/%s.txt" % (originals, ident)
        try:
            old = decode(open(path, "rb").read(), codec)
            new = decode(open("%s/%s.txt" % (copies, ident), "rb").read(), codec)
        except ValueError as problem:
            print("%s: does not decode as %s: %s" % (ident, codec, problem))
            failures += 1
            continue
        # Lines with their ends, as Tarnwick counts them.
        lines = re.findall(r"[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+$", old)
        end = re.search(r"(\r\n|\r|\n)$", lines[number - 1])
        text = lines[number - 1][: end.start()] if end else lines[number - 1]
        lines[number - 1] = text + suffix + (end.group(1) if end else "")
        expected = "".join(lines)
        if new != expected:
            at = next((i for i, (a, b) in enumerate(zip(new, expected)) if a != b), min(len(new), len(expected)))
            print("%s (%s, line %d): differs at character %d: %r, expected %r"
                  % (ident, codec, number, at, new[at - 10 : at + 20], expected[at - 10 : at + 20]))
            failures += 1
        checked += 1
    print("checked %d files, %d failed" % (checked, failures))
    return 1 if failures else 0


sys.exit(main())
