#!/usr/bin/env python3
# The reference for `tarnwick replace` on a tree of every charset kind and
# line-end style: each file decoded with its codec, re.sub, encoded again.
# Where a file's bytes do not come back from decoding and encoding (CP932's
# duplicate codes), the reference keeps every unmatched character's bytes
# and encodes only the replacements.
# A UTF-7 run's closing "-" where the next character does not need one is
# optional: the files close every run (as the detector expects of UTF-7),
# Python's encoder does not, and the comparison does not count it. Where a
# match lies inside a base64 run, Python encodes the run anew while the
# groups the match does not touch keep their letters: such a file must read
# as the reference's text.
# usage: replace_reference.py make DIR      writes DIR/tree and DIR/originals
#        replace_reference.py check DIR PATTERN REPLACEMENT   (Python's syntax)
import codecs
import os
import re
import shutil
import sys

TEXT = [
    "日本語のテキストにfooが一つ",
    "fooo と foo と fo",
    "何もない行です、ここには。",
    "全角ＦＯＯは別物で foo は半角",
    "a foo b fooo c ffoo",
]
# Characters written with another code than the codec's own: CP932's IBM
# extension codes (FA 4A for Ⅰ, ED 40 for 纊 among NEC's selection).
DUPLICATES = {"cp932-dup": [("Ⅰ", b"\xfa\x4a"), ("纊", b"\xed\x40")]}

KINDS = [
    # name, codec, signature
    ("cp932", "cp932", b""),
    ("cp932-dup", "cp932", b""),
    ("eucjp", "euc_jp", b""),
    ("jis", "iso2022_jp", b""),
    ("utf8", "utf-8", b""),
    ("utf8bom", "utf-8", codecs.BOM_UTF8),
    ("utf16le", "utf-16-le", codecs.BOM_UTF16_LE),
    ("utf16be", "utf-16-be", codecs.BOM_UTF16_BE),
    ("utf16le-nobom", "utf-16-le", b""),
    ("utf7", "utf-7", b""),
]
ENDS = {"lf": ["\n"], "crlf": ["\r\n"], "cr": ["\r"], "mixed": ["\r\n", "\n", "\r"]}


def lines_for(kind):
    lines = list(TEXT)
    if kind == "cp932-dup":
        lines[1] = "fooo Ⅰ foo 纊 foo"
        lines[4] = "Ⅰfoo纊fooⅠ"
    return lines


def encode_line(kind, codec, line):
    if kind not in DUPLICATES:
        return line.encode(codec)
    out = b""
    for ch in line:
        out += dict(DUPLICATES[kind]).get(ch, ch.encode(codec))
    return out


def close_runs(data):
    """Every base64 run closed with "-", as careful writers (and detectors) have it."""
    return re.sub(rb"(\+[A-Za-z0-9+/]+)(?=[^A-Za-z0-9+/-]|$)", rb"\1-", data)


def make(root):
    tree = os.path.join(root, "tree")
    os.makedirs(tree)
    for kind, codec, bom in KINDS:
        for ends_name, ends in ENDS.items():
            for last_end in (True, False):
                body = b""
                lines = lines_for(kind)
                for i, line in enumerate(lines):
                    end = ends[i % len(ends)] if (last_end or i + 1 < len(lines)) else ""
                    if codec == "utf-7":
                        body += close_runs(line.encode(codec)) + end.encode("ascii")
                    elif codec == "iso2022_jp":
                        body += line.encode(codec) + end.encode("ascii")
                    elif kind in DUPLICATES:
                        body += encode_line(kind, codec, line) + end.encode(codec)
                    else:
                        body += (line + end).encode(codec)
                name = "%s-%s%s.txt" % (kind, ends_name, "" if last_end else "-open")
                with open(os.path.join(tree, name), "wb") as f:
                    f.write(bom + body)
    shutil.copytree(tree, os.path.join(root, "originals"))


def char_bytes(data, codec):
    """Each character with the bytes it was read from (stateless codecs)."""
    decoder = codecs.getincrementaldecoder(codec)()
    pieces, start = [], 0
    for i in range(len(data)):
        text = decoder.decode(data[i : i + 1])
        if text:
            assert len(text) == 1, text
            pieces.append((text, data[start : i + 1]))
            start = i + 1
    return pieces


def expected(name, data):
    kind = name.split("-")[0] if not name.startswith("cp932-dup") else "cp932-dup"
    kind = next(k for k in KINDS if name.startswith(k[0] + "-") and
                (k[0] != "cp932" or not name.startswith("cp932-dup")) and
                (k[0] != "utf16le" or not name.startswith("utf16le-nobom")))
    _, codec, bom = kind
    assert data.startswith(bom)
    body = data[len(bom) :]
    text = body.decode(codec)
    return bom, codec, body, text


def optional_minus_dropped(data):
    return re.sub(rb"(\+[A-Za-z0-9+/]+)-(?![A-Za-z0-9+/-])", rb"\1", data)


def check(root, pattern, replacement):
    failures = split_runs = 0
    names = sorted(os.listdir(os.path.join(root, "originals")))
    for name in names:
        original = open(os.path.join(root, "originals", name), "rb").read()
        written = open(os.path.join(root, "tree", name), "rb").read()
        bom, codec, body, text = expected(name, original)
        if text.encode(codec) == body or codec == "utf-7":
            want = bom + re.sub(pattern, replacement, text).encode(codec)
            how = "re.sub"
        else:
            # Unmatched characters keep their bytes; matches are encoded.
            pieces = char_bytes(body, codec)
            out, at = b"", 0
            for m in re.finditer(pattern, text):
                out += b"".join(b for _, b in pieces[at : m.start()])
                out += m.expand(replacement).encode(codec)
                at = m.end()
            out += b"".join(b for _, b in pieces[at:])
            want = bom + out
            how = "kept bytes"
        if written != want and codec == "utf-7":
            # The same text, the same runs: only a run's "-" that the next
            # character does not need (Python's encoder leaves it out, the
            # file kept its own).
            if optional_minus_dropped(written) == optional_minus_dropped(want):
                continue
            # A match inside a base64 run: the groups it does not touch keep
            # their letters, so the run is closed and opened again there,
            # where Python encodes the run anew. The text must be the same.
            if written.decode(codec) == want.decode(codec):
                split_runs += 1
                continue
        if written != want:
            print("%s (%s): differs from the reference" % (name, how))
            print("  written:  %r" % written)
            print("  expected: %r" % want)
            failures += 1
    print("checked %d files, %d differ; %d UTF-7 files read the same with runs split at matches"
          % (len(names), failures, split_runs))
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4]))
