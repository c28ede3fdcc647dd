#!/usr/bin/env bash
# Regenerates examples/: a small tree of Japanese text files, one for each
# charset kind and line-end style Tarnwick keeps, and results.txt, an edited
# grep result that names lines in each of them.
#
# The texts are written here in UTF-8 and converted with iconv, so running
# the script again gives the same bytes (the generated files are checked in;
# .gitattributes keeps git from touching their line ends).
#   tools/make-examples.sh [DIR]     (default: examples/ of this checkout)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/examples}
export LC_ALL=C.UTF-8

# line_ends STYLE: turns the LF line ends of stdin into STYLE.
#   crlf, lf, cr     every line the same
#   mixed            CR LF, LF, CR in turn
#   ...-noeol        and the last line without a line end
line_ends() {
  local style=$1 cut=0
  case $style in *-noeol) cut=1; style=${style%-noeol} ;; esac
  perl -e '
    my ($style, $cut) = @ARGV;
    local $/; my $t = <STDIN>;
    $t =~ s/\n\z// if $cut;
    my @turn = ("\r\n", "\n", "\r"); my $i = 0;
    $t =~ s/\n/$style eq "crlf" ? "\r\n" : $style eq "cr" ? "\r" : $style eq "mixed" ? $turn[$i++ % 3] : "\n"/ge;
    print $t;' "$style" "$cut"
}

# make PATH CHARSET STYLE [BOM]: stdin (UTF-8, LF) to examples/PATH.
make() {
  local path=$1 charset=$2 style=$3 bom=${4:-}
  mkdir -p "$out/$(dirname "$path")"
  {
    [ -n "$bom" ] && printf "$bom"
    case $charset in
      UTF-7)
        # iconv leaves a shifted run open before a line end; close every run
        # with "-" as careful UTF-7 writers do.
        line_ends "$style" | iconv -f UTF-8 -t UTF-7 |
          perl -pe 's/(\+[A-Za-z0-9+\/]+)(?=[\r\n]|\z)/$1-/g' ;;
      *) line_ends "$style" | iconv -f UTF-8 -t "$charset" ;;
    esac
  } >"$out/$path"
}

# Only what this script makes is replaced; README.md stays.
rm -rf "${out:?}"/{sjis,euc,jis,ascii,utf8,utf8-bom,utf16,utf7} "$out/results.txt"
mkdir -p "$out"

# Shift_JIS (code page 932) with NEC and IBM extensions: ①②③, ㈱, 髙, 﨑, ～.
make sjis/oshirase.txt CP932 crlf <<'EOF'
【社内のお知らせ】㈱タ－ンウィック総務部
旧システムは今月末で停止します。
① 旧システムのデータは移行済みです。
② ログインＩＤは髙橋・山﨑までお問い合わせください。
③ 移行期間：４月１日～４月３０日
以上、よろしくお願いいたします。
EOF

make sjis/mixed-eol.txt CP932 mixed-noeol <<'EOF'
この文書は行末が混在しています。
一行目はCR LF、二行目はLF、三行目はCRです。
旧システムの設定値はここに書きます。
ソフトウェアの表示と機能の確認。
最後の行には行末がありません。
EOF

make euc/memo.txt EUC-JP lf <<'EOF'
会議メモ（EUC-JP）
日時：水曜日 十時から
議題：旧システムからの移行について
決定事項：移行作業は週末に行う。
ｶﾀｶﾅの半角文字も残っています。
EOF

make jis/mail.txt ISO-2022-JP crlf <<'EOF'
Subject: 移行のお知らせ
To: all@example.jp

各位

旧システムへのログインは今週で終わります。
ご不明な点は情報システム課までどうぞ。
EOF

make ascii/config.txt ASCII lf-noeol <<'EOF'
# server settings
host = old-system.example.jp
port = 8080
timeout = 30
EOF

make utf8/notes.md UTF-8 lf <<'EOF'
# 移行ノート

- 旧システム：サポート終了
- 新システム：稼働準備中
- 担当：髙橋、山﨑
- 絵文字も使えます 🎌
EOF

make utf8-bom/settings.ini UTF-8 crlf '\xEF\xBB\xBF' <<'EOF'
[表示]
言語=日本語
タイトル=旧システム管理画面
[接続]
サーバー=old-system
EOF

make utf16/le-bom.txt UTF-16LE crlf '\xFF\xFE' <<'EOF'
リトルエンディアン、バイト順マーク付きの文書です。
旧システムの利用者一覧
営業部　二十名
開発部　十五名
EOF

make utf16/be-bom.txt UTF-16BE cr '\xFE\xFF' <<'EOF'
ビッグエンディアン、バイト順マーク付き、行末はCRです。
旧システムの障害記録
三月：停止一回
四月：停止なし
EOF

make utf16/le.txt UTF-16LE lf <<'EOF'
バイト順マークのないリトルエンディアンの文書です。
旧システムの予定表
月曜日：定例会議
金曜日：週次報告
EOF

make utf16/be.txt UTF-16BE mixed-noeol <<'EOF'
バイト順マークのないビッグエンディアンの文書です。
行末は混在していて、最後の行には行末がありません。
旧システムの問い合わせ窓口
内線番号は千二百三十四番
EOF

make utf7/old-mail.txt UTF-7 crlf <<'EOF'
古い電子メールの本文です。
旧システムからの移行は完了しました。
今後ともよろしくお願いします。
EOF

# The grep result after editing: "旧システム" became "新システム" on every
# line a grep for it found, and a few other lines were touched up. The
# edit of sjis/oshirase.txt line 6 brings in "é", which code page 932 does
# not have: that line is refused and shows up in the log.
cat >"$out/results.txt" <<'EOF'
sjis/oshirase.txt(2): 新システムは来月から稼働します。
sjis/oshirase.txt(3): ① 新システムへのデータ移行は完了しました。
sjis/oshirase.txt(6): 以上、よろしくお願いいたします。Merci beaucoup et à bientôt !
sjis/mixed-eol.txt(3): 新システムの設定値はここに書きます。
sjis/mixed-eol.txt(5): 最後の行には、今も行末がありません。
euc/memo.txt(3): 議題：新システムへの移行について
jis/mail.txt(6): 新システムへのログインは来週から始まります。
ascii/config.txt(2): host = new-system.example.jp # 新システム
utf8/notes.md(3): - 旧システム：サポート終了（2024年3月）
utf8/notes.md(4): - 新システム：稼働中 ✅
utf8-bom/settings.ini(3): タイトル=新システム管理画面
utf16/le-bom.txt(2): 新システムの利用者一覧
utf16/be-bom.txt(2): 新システムの障害記録
utf16/le.txt(2): 新システムの予定表
utf16/be.txt(3): 新システムの問い合わせ窓口
utf16/be.txt(4): 内線番号は二千番
utf7/old-mail.txt(2): 新システムへの移行は完了しました。
EOF

echo "examples written to $out"
