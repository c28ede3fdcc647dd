// What the command-line tests share: the built tool run with no terminal or
// on a pseudo-terminal (through the shared runner), a file of every charset
// kind built piece by piece so that the expected bytes never come from the
// tool, and the log file and counters as the tool writes them.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing::cli {

using namespace std::string_literals;
using tool::Outcome;
using tool::RunOptions;

inline RunOptions InDirectory(const std::string& dir) {
  RunOptions o;
  o.cwd = dir;
  return o;
}
inline RunOptions FromStdin(const std::string& path) {
  RunOptions o;
  o.stdinPath = path;
  return o;
}

// Runs the tool (or a copy of it elsewhere) with no terminal at all (its own
// session), stdin from a file and stdout and stderr captured, so that
// nothing can wait on a prompt.
inline Outcome RunTool(const std::vector<std::string>& args, const RunOptions& options = {},
                       const std::string& program = TARNWICK_CLI) {
  std::vector<std::string> full{program};
  full.insert(full.end(), args.begin(), args.end());
  return tool::RunCommand(full, options);
}

// The tool on a pseudo-terminal: stdin, stdout and stderr are the terminal,
// which is also the session's controlling terminal (/dev/tty).
class PtyRun : public tool::Pty {
 public:
  explicit PtyRun(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const std::string& cwd = {}, const std::string& program = TARNWICK_CLI)
      : tool::Pty(WithProgram(program, args), cwd, env) {}

 private:
  static std::vector<std::string> WithProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> full{program};
    full.insert(full.end(), args.begin(), args.end());
    return full;
  }
};

enum Eol { kCrLf, kLf, kCr, kNoEol };

// One file of a given charset kind, built line by line so that the expected
// bytes after a run come from the same pieces with only the edited lines
// swapped: nothing is taken from the tool itself.
struct KindFile {
  std::string path;      // as the grep results name it (relative to the base, or absolute)
  std::string detected;  // what `tarnwick detect` calls it
  std::string bom;
  std::function<std::string(std::string_view)> encode;  // UTF-8 text to the file's bytes
  std::string eols[3];                                  // CR LF, LF, CR in the file's units
  std::vector<std::pair<std::string, Eol>> lines;       // UTF-8 text (or raw bytes for UTF-7)
  struct Edit {
    std::string number;    // as written in the grep line ("004" allowed)
    std::string text;      // UTF-8
    std::string expected;  // bytes stored; empty: encode(text)
  };
  std::vector<Edit> edits;

  std::string Bytes(bool edited) const {
    std::map<std::size_t, std::string> swapped;
    if (edited) {
      for (const auto& e : edits) {
        swapped[static_cast<std::size_t>(std::stoul(e.number)) - 1] =
            e.expected.empty() ? encode(e.text) : e.expected;
      }
    }
    std::string out = bom;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto it = swapped.find(i);
      out += it != swapped.end() ? it->second : encode(lines[i].first);
      if (lines[i].second != kNoEol) out += eols[lines[i].second];
    }
    return out;
  }
};

inline const std::string kByteEols[3] = {"\r\n", "\n", "\r"};
inline const std::string kLeEols[3] = {"\r\0\n\0"s, "\n\0"s, "\r\0"s};
inline const std::string kBeEols[3] = {"\0\r\0\n"s, "\0\n"s, "\0\r"s};

inline std::function<std::string(std::string_view)> Iconv(const char* charset) {
  return [charset](std::string_view text) { return Encode(text, charset); };
}
inline std::string Same(std::string_view text) { return std::string(text); }

// A file of every kind, each with mixed line ends and a last line without one
// (or an empty last line after a final line end), and the edits to make.
inline std::vector<KindFile> EveryKind(const std::string& absoluteDir) {
  std::vector<KindFile> files;
  // Shift_JIS with NEC and IBM extensions and trail bytes 5C ("ソ", "表", "能").
  files.push_back({"legacy/sjis.txt", "KC_SJIS", "", Iconv("CP932"), {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"① 髙橋さんと﨑の字", kCrLf},
                    {"ソフト表示機能 ㈱ Ⅲ期", kLf},
                    {"半角ｶﾀｶﾅもある", kCr},
                    {"最後の行", kNoEol}},
                   {{"2", "Ⅹ 髙﨑 ～ 新しい行の表示", ""}, {"004", "ｶﾅ 末尾の行も置換", ""}}});
  files.push_back({"legacy/euc.txt", "KC_EUC", "", Iconv("EUC-JP"), {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"日本語のテキストです", kLf},
                    {"かなカナ漢字まじり", kCrLf},
                    {"ｶﾀｶﾅ半角も入る", kCr},
                    {"終わりの行", kLf},
                    {"", kNoEol}},
                   {{"1", "新しい漢字の列", ""}, {"3", "半角ｱｲｳに置換", ""}}});
  // ISO-2022-JP, every line back in ASCII before its line end.
  files.push_back({"legacy/jis.txt", "KC_JIS", "", Iconv("ISO-2022-JP"), {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"日本語のテキスト", kCrLf}, {"かなカナ漢字", kLf}, {"ABCあいう", kCr}, {"最後の行", kNoEol}},
                   {{"3", "xyzかきく", ""}, {"4", "漢字で終わる", ""}}});
  // ASCII: a new line with other characters is written in UTF-8.
  files.push_back({"with space/ascii file.txt", "KC_ASCII", "", Same, {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"plain ascii text", kLf}, {"second line", kCrLf}, {"third line", kCr}, {"last", kNoEol}},
                   {{"2", "日本語 in ASCII", ""}, {"3", "", ""}}});
  files.push_back({"unicode/utf8.txt", "KC_UTF8N", "", Same, {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"ユーティーエフ８のファイル", kCrLf}, {"二行目", kCr}, {"三行目", kLf}, {"", kNoEol}},
                   {{"2", "café 😀 髙﨑", ""}}});
  files.push_back({"unicode/utf8-bom.txt", "KC_UTF8", "\xEF\xBB\xBF", Same, {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"シグネチャ付き", kLf}, {"二行目", kCrLf}, {"三行目", kNoEol}},
                   {{"1", "先頭の行 f(1): g", ""}, {"3", "末尾", ""}}});
  files.push_back({"unicode/utf16le-bom.txt", "KC_UTF16LE", "\xFF\xFE", Iconv("UTF-16LE"),
                   {kLeEols[0], kLeEols[1], kLeEols[2]},
                   {{"リトルエンディアンの文書", kCrLf}, {"二行目です", kLf}, {"三行目です", kCr}, {"最終行", kNoEol}},
                   {{"2", "😀 é 漢字", ""}, {"4", "最終行を置換", ""}}});
  files.push_back({"unicode/utf16be-bom.txt", "KC_UTF16BE", "\xFE\xFF", Iconv("UTF-16BE"),
                   {kBeEols[0], kBeEols[1], kBeEols[2]},
                   {{"ビッグエンディアンの文書", kCr}, {"二行目です", kCrLf}, {"三行目です", kLf}, {"", kNoEol}},
                   {{"1", "😀 é 漢字", ""}, {"3", "三行目を置換", ""}}});
  files.push_back({"unicode/日本語の名前.txt", "KC_UTF16LE_NOBOM", "", Iconv("UTF-16LE"),
                   {kLeEols[0], kLeEols[1], kLeEols[2]},
                   {{"印なしのリトルエンディアン文書", kLf}, {"漢字と仮名の二行目", kCrLf}, {"三行目の文章", kCr},
                    {"最後の行", kNoEol}},
                   {{"2", "置換した二行目", ""}}});
  files.push_back({"unicode/utf16be.txt", "KC_UTF16BE_NOBOM", "", Iconv("UTF-16BE"),
                   {kBeEols[0], kBeEols[1], kBeEols[2]},
                   {{"印なしのビッグエンディアン文書", kCrLf}, {"漢字と仮名の二行目", kCr}, {"三行目の文章", kLf},
                    {"最後の行", kNoEol}},
                   {{"4", "置換した最終行", ""}}});
  // UTF-7, named by its absolute path; every shifted run is closed by "-".
  files.push_back({absoluteDir + "/utf7.txt", "KC_UTF7", "", Same, {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"+MEIwRDBG-", kCrLf}, {"+ZeVnLIqe-", kLf}, {"+MEswTTBP-", kCr}, {"+MFUwVzBZ-", kNoEol}},
                   {{"2", "a+b 日本語~\\", "a+-b +ZeVnLIqe-~\\"}, {"4", "あ", "+MEI-"}}});
  return files;
}

inline std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

inline void MakeDirs(const std::string& dir) {
  std::string partial;
  for (std::size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) ::mkdir(dir.substr(0, i).c_str(), 0755);
  }
}

inline void Put(const std::string& path, std::string_view bytes) {
  MakeDirs(Parent(path));
  WriteBytes(path, bytes);
}

inline std::string Resolve(const TempDir& base, const std::string& path) {
  return path[0] == '/' ? path : base / path;
}

// The log file as --log writes it: FF FE, the header, then per message its
// text and the system's text (or nothing), each line ended by CR LF.
struct Message {
  std::string text;
  std::string system;  // the system's text for the failure, or empty
};
inline std::string LogBytes(const std::vector<Message>& messages) {
  std::string text = "---- Tarnwickで置換しなかったファイルと行番号など ----\r\n";
  for (const auto& m : messages) {
    text += m.text + "\r\n";
    if (!m.system.empty()) text += m.system + "\r\n";
    text += "\r\n";
  }
  return "\xFF\xFE" + Utf16Le(U16(text));
}

// The summary: lines changed, given their own text, not replaced (with the
// reasons, as "2 (1 no such line, 1 save failed)"); files written, left
// unchanged, failed; each file once.
inline std::string Counters(int changed, int unchanged, const std::string& notReplaced, int written, int filesUnchanged,
                     int failed) {
  return "tarnwick: " + std::to_string(changed) + (changed == 1 ? " line" : " lines") + " changed, " +
         std::to_string(unchanged) + " unchanged, " + notReplaced.substr(0, notReplaced.find(' ')) + " not replaced" +
         (notReplaced.find(' ') == std::string::npos ? "" : notReplaced.substr(notReplaced.find(' '))) + "; " +
         std::to_string(written) +
         (written == 1 ? " file" : " files") + " written, " + std::to_string(filesUnchanged) + " unchanged, " +
         std::to_string(failed) + " failed";
}

// The last line of stderr: the counters.
inline std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const std::size_t nl = t.find_last_of("\r\n");
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace tarnwick::testing::cli

#endif  // TARNWICK_CLI
