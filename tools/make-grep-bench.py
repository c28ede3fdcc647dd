#!/usr/bin/env python3
"""Generates the trees of the search benchmark at scale (bench/grep-scale.sh),
each beside a UTF-8 copy with LF line ends for rg (the same hits, so the fair
speed anchor).

  tools/make-grep-bench.py OUT [--megabytes 300] [--big-megabytes 1000]
                               [--small-files 80000] [--parts tree,big,small]
                               [--seed 1]

OUT/tree/{mixed,utf8}: Japanese prose in the charsets users have, by share:
CP932 35 % (CR LF; a few with CR alone), UTF-8 30 % (LF; a few mixed), EUC-JP
15 %, UTF-8 with signature, UTF-16LE with and without mark, ISO-2022-JP,
ASCII (Latin text) and some binaries; most files of 1 to 100 KB, a few of
0.5 to 20 MB.
OUT/big/{mixed,utf8}: one file of --big-megabytes, CP932 with CR LF.
OUT/small: --small-files UTF-8 files of 0.3 to 30 KB in folders of 100 (a
source tree's shape), searched by both tools as they are.
The lines come from bench/data/prose-ja.txt, varied with names, numbers and
dates, with Latin "meeting notes" in any case for -i; the same arguments give
the same bytes. The patterns (grep-scale.sh): the rare word 議事録, the common
word さん, the regex 第[0-9]+回議事録 and -i "meeting notes".
"""
import argparse
import importlib.util
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location('tree', os.path.join(HERE, 'make-grep-tree.py'))
tree = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tree)

KINDS = [  # (name, charset, signature, share, line ends)
    ('sjis', 'cp932', b'', 33, 'crlf'),
    ('sjis-cr', 'cp932', b'', 2, 'cr'),
    ('utf8', 'utf-8', b'', 27, 'lf'),
    ('utf8-mixed', 'utf-8', b'', 3, 'mixed'),
    ('euc', 'euc_jp', b'', 15, 'lf'),
    ('utf8-bom', 'utf-8', b'\xef\xbb\xbf', 5, 'crlf'),
    ('utf16le-bom', 'utf-16-le', b'\xff\xfe', 4, 'crlf'),
    ('utf16le', 'utf-16-le', b'', 2, 'crlf'),
    ('jis', 'iso2022_jp', b'', 4, 'lf'),
    ('ascii', 'ascii', b'', 3, 'lf'),
    ('binary', None, b'', 2, None),
]
LATIN = ['the', 'budget', 'review', 'was', 'held', 'in', 'room', 'four', 'with', 'staff', 'from', 'sales',
         'and', 'support', 'next', 'week', 'plan', 'draft', 'agreed', 'open', 'items', 'remain']
MEETING = ['meeting notes', 'Meeting Notes', 'MEETING NOTES', 'Meeting notes', 'meeting Notes']
EOLS = {'crlf': '\r\n', 'lf': '\n', 'cr': '\r'}


class Lines:
    """A pool of lines, each already encoded in every charset, drawn at random;
    the rare word's lines are drawn as rarely as a real tree holds them."""

    def __init__(self, rng, charsets):
        prose = tree.sentences()
        self.rng = rng
        self.plain = [self._vary(tree.make_line(rng, prose)) for _ in range(6000)]
        self.rare = [f'第{rng.randint(1, 99)}回{tree.WORD}を参照のこと。' + tree.make_line(rng, prose) for _ in range(40)]
        self.rare += [f'{tree.WORD}は{rng.choice(tree.NAMES)}が作る。' + tree.make_line(rng, prose) for _ in range(40)]
        self.latin = [self._latin() for _ in range(2000)]
        self.encoded = {}
        for charset in charsets:
            pool = self.latin if charset == 'ascii' else self.plain + self.rare + self.latin
            self.encoded[charset] = {id(l): l.encode(charset) for l in pool}

    def _vary(self, line):
        if self.rng.random() < 0.01:
            line += f' {self.rng.choice(MEETING)}: {self.rng.choice(LATIN)}'
        return line

    def _latin(self):
        words = [self.rng.choice(LATIN) for _ in range(self.rng.randint(4, 14))]
        if self.rng.random() < 0.02:
            words.insert(self.rng.randrange(len(words) + 1), self.rng.choice(MEETING))
        return ' '.join(words).capitalize() + '.'

    def draw(self, latin=False):
        if latin:
            return self.rng.choice(self.latin)
        if self.rng.random() < 0.00004:
            return self.rng.choice(self.rare)
        return self.rng.choice(self.plain)


def text_file(lines, charset, signature, ends, size, rng):
    """The file's bytes and its UTF-8/LF copy."""
    raw, copy = [signature], []
    eol_cache = {e: e.encode(charset) for e in ('\r\n', '\n', '\r')}
    produced = 0
    width = 2 if charset.startswith('utf-16') else 1
    while produced < size:
        line = lines.draw(latin=charset == 'ascii')
        e = rng.choice(['\r\n', '\n', '\r']) if ends == 'mixed' else EOLS[ends]
        data = lines.encoded[charset][id(line)]
        raw.append(data)
        raw.append(eol_cache[e])
        copy.append(line)
        produced += len(data) + len(e) * width
    return b''.join(raw), ('\n'.join(copy) + '\n').encode('utf-8')


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def make_tree(out, megabytes, rng, lines):
    total_share = sum(k[3] for k in KINDS)
    target, made, i = megabytes * 1e6, 0, 0
    while made < target:
        pick = rng.uniform(0, total_share)
        for kind in KINDS:
            pick -= kind[3]
            if pick <= 0:
                break
        name, charset, signature, _, ends = kind
        if rng.random() < 0.03:
            size = int(5e5 * 40 ** rng.random())   # 0.5 to 20 MB
        else:
            size = int(1e3 * 100 ** rng.random())  # 1 to 100 KB
        rel = os.path.join(f'part{i % 16:02d}', f'sub{(i // 16) % 12}', f'{name}-{i:05d}.txt')
        if charset is None:
            raw = copy = rng.randbytes(min(size, 2_000_000))
        else:
            raw, copy = text_file(lines, charset, signature, ends, size, rng)
        write(os.path.join(out, 'mixed', rel), raw)
        write(os.path.join(out, 'utf8', rel), copy)
        made += len(raw)
        i += 1


def make_big(out, megabytes, rng, lines):
    chunk, copy = text_file(lines, 'cp932', b'', 'crlf', 8_000_000, rng)
    repeats = max(1, int(megabytes * 1e6 / len(chunk)))
    for side, data in (('mixed', chunk), ('utf8', copy)):
        path = os.path.join(out, side, 'big.txt')
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            for _ in range(repeats):
                f.write(data)


def make_small(out, files, rng, lines):
    for i in range(files):
        size = int(300 * 100 ** rng.random())  # 0.3 to 30 KB, 6.4 KB on average
        _, copy = text_file(lines, 'utf-8', b'', 'lf', size, rng)
        write(os.path.join(out, f'd{i // 10000}', f'm{(i // 100) % 100:02d}', f'f{i:05d}.c'), copy)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('out')
    ap.add_argument('--megabytes', type=float, default=300)
    ap.add_argument('--big-megabytes', type=float, default=1000)
    ap.add_argument('--small-files', type=int, default=80000)
    ap.add_argument('--parts', default='tree,big,small')
    ap.add_argument('--seed', type=int, default=1)
    args = ap.parse_args()
    parts = args.parts.split(',')
    charsets = sorted({k[1] for k in KINDS if k[1]})
    for part in parts:
        # Each part from its own seed, so that one can be made again alone.
        rng = random.Random(f'{args.seed}-{part}')
        lines = Lines(rng, charsets)
        if part == 'tree':
            make_tree(os.path.join(args.out, 'tree'), args.megabytes, rng, lines)
        elif part == 'big':
            make_big(os.path.join(args.out, 'big'), args.big_megabytes, rng, lines)
        elif part == 'small':
            make_small(os.path.join(args.out, 'small'), args.small_files, rng, lines)
        else:
            ap.error(f'unknown part {part}')


if __name__ == '__main__':
    main()
