#!/usr/bin/env python3
"""Generates a tree of Japanese text files in every charset kind Tarnwick reads,
for the search benchmark, and a copy of the same tree converted to UTF-8.

  tools/make-grep-tree.py OUT [--megabytes 300] [--files 1800] [--seed 1]

OUT/mixed holds the files in their own charsets (Shift_JIS with CR LF, EUC-JP,
ISO-2022-JP, UTF-8 with and without signature, UTF-16LE/BE with and without
byte-order mark, UTF-7; some with CR or mixed line ends; a few binary files);
OUT/utf8 the same tree with each text file's lines decoded to UTF-8 (line ends
kept). The text is made from the sentences of bench/data/prose-ja.txt, shuffled
and varied with names, numbers and dates, so that it reads like real prose; the
same arguments give the same bytes. OUT/expected.tsv lists, for each text file,
how many of its lines (split at CR, LF and CR LF) hold each benchmark pattern.
"""
import argparse
import os
import random
import re

HERE = os.path.dirname(os.path.abspath(__file__))
PROSE = os.path.join(HERE, '..', 'bench', 'data', 'prose-ja.txt')

# The benchmark's fixed word and the matches of its simple regex.
WORD = '議事録'
REGEX = re.compile('第[0-9]+回議事録')

KINDS = [  # (name, charset, signature, share, line ends)
    ('sjis', 'cp932', b'', 25, 'crlf'),
    ('sjis-cr', 'cp932', b'', 2, 'cr'),
    ('euc', 'euc_jp', b'', 14, 'lf'),
    ('jis', 'iso2022_jp', b'', 7, 'lf'),
    ('utf8', 'utf-8', b'', 26, 'lf'),
    ('utf8-mixed', 'utf-8', b'', 3, 'mixed'),
    ('utf8-bom', 'utf-8', b'\xef\xbb\xbf', 5, 'crlf'),
    ('utf16le-bom', 'utf-16-le', b'\xff\xfe', 6, 'crlf'),
    ('utf16le', 'utf-16-le', b'', 2, 'crlf'),
    ('utf16be-bom', 'utf-16-be', b'\xfe\xff', 3, 'lf'),
    ('utf16be', 'utf-16-be', b'', 2, 'lf'),
    ('utf7', 'utf-7', b'', 2, 'lf'),
    ('binary', None, b'', 3, None),
]

NAMES = ['佐藤', '鈴木', '高橋', '田中', '伊藤', '渡辺', '山本', '中村', '小林', '加藤']
PLACES = ['東京', '大阪', '名古屋', '札幌', '福岡', '仙台', '広島', '京都', '神戸', '横浜']
TOPICS = ['予算', '人事', '設備', '広報', '研修', '契約', '安全', '品質', '調達', '保守']


def sentences():
    with open(PROSE, encoding='utf-8') as f:
        text = f.read().replace('\n', '')
    return [s + '。' for s in text.split('。') if s.strip()]


def make_line(rng, pool):
    n = rng.randint(1, 4)
    line = ''.join(rng.choice(pool) for _ in range(n))
    r = rng.random()
    if r < 0.15:
        line = f'{rng.choice(NAMES)}さんは{rng.randint(2001, 2025)}年{rng.randint(1, 12)}月に{rng.choice(PLACES)}で{rng.choice(TOPICS)}の会議に出た。' + line
    elif r < 0.20:
        line = f'{rng.randint(1, 31)}日 {rng.choice(TOPICS)}担当：{rng.choice(NAMES)}（内線{rng.randint(1000, 9999)}）'
    if rng.random() < 0.00003:
        line += f'第{rng.randint(1, 99)}回{WORD}を参照のこと。'
    elif rng.random() < 0.00003:
        line = f'{WORD}は{rng.choice(NAMES)}が作る。' + line
    return line


def joined(lines, ends, rng):
    out = []
    for i, line in enumerate(lines):
        if ends == 'crlf':
            e = '\r\n'
        elif ends == 'cr':
            e = '\r'
        elif ends == 'mixed':
            e = rng.choice(['\r\n', '\n', '\r'])
        else:
            e = '\n'
        out.append((line, e))
    return out


def encode_line(text, charset):
    data = text.encode(charset)
    if charset == 'utf-7':
        # Every shifted run closed with "-", as careful writers do (an open
        # run before a space or a line end is valid but rarely written).
        data = re.sub(rb'(\+[A-Za-z0-9+/]+)(?=[^A-Za-z0-9+/-]|$)', rb'\1-', data)
    return data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('out')
    ap.add_argument('--megabytes', type=float, default=300)
    ap.add_argument('--files', type=int, default=1800)
    ap.add_argument('--seed', type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    pool = sentences()
    total_share = sum(k[3] for k in KINDS)
    mean = args.megabytes * 1e6 / args.files
    expected = []
    for i in range(args.files):
        # Kind by share; size log-uniform around the mean (a tenth to three times).
        pick = rng.uniform(0, total_share)
        for kind in KINDS:
            pick -= kind[3]
            if pick <= 0:
                break
        name, charset, signature, _, ends = kind
        size = int(mean * 0.1 * 30 ** rng.random() / 0.853)  # a mean of `mean`
        rel = os.path.join(f'part{i % 12:02d}', f'sub{(i // 12) % 10}', f'{name}-{i:04d}.txt')
        for side in ('mixed', 'utf8'):
            os.makedirs(os.path.dirname(os.path.join(args.out, side, rel)), exist_ok=True)
        if charset is None:
            blob = bytes(rng.getrandbits(8) if rng.random() < 0.7 else 0 for _ in range(min(size, 200000)))
            for side in ('mixed', 'utf8'):
                with open(os.path.join(args.out, side, rel), 'wb') as f:
                    f.write(blob)
            continue
        width = 2 if charset.startswith('utf-16') else 3 if charset == 'utf-8' else 2.4
        lines, produced = [], 0
        while produced < size:
            line = make_line(rng, pool)
            lines.append(line)
            produced += len(line) * width + 2
        pairs = joined(lines, ends, rng)
        raw = bytearray(signature)
        text = bytearray(b'\xef\xbb\xbf' if signature == b'\xef\xbb\xbf' else b'')
        for line, e in pairs:
            raw += encode_line(line, charset) + encode_line(e, charset)
            text += (line + e).encode('utf-8')
        with open(os.path.join(args.out, 'mixed', rel), 'wb') as f:
            f.write(raw)
        with open(os.path.join(args.out, 'utf8', rel), 'wb') as f:
            f.write(text)
        word = sum(1 for line, _ in pairs if WORD in line)
        regex = sum(1 for line, _ in pairs if REGEX.search(line))
        expected.append(f'{rel}\t{word}\t{regex}\n')
    with open(os.path.join(args.out, 'expected.tsv'), 'w') as f:
        f.writelines(sorted(expected))


if __name__ == '__main__':
    main()
