// The command line's messages: the catalogue against the core's sources and
// po/ja.po, and the tool itself under an English and a Japanese locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "host/posix/messages.h"
#include "host/posix/tool_run.h"
#include "platform/utf.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

using tool::RunCommand;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A C string literal's text, its escapes undone (the ones the catalogue uses).
std::string Unescape(const std::string& quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\\' || i + 1 == quoted.size()) {
      out += quoted[i];
      continue;
    }
    const char c = quoted[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

// msgid -> msgstr of a .po file (strings continued on the following lines;
// a plural entry by its singular and its first form).
std::map<std::string, std::string> ReadPo(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadText(path));
  std::string line, id, str, *into = nullptr;
  bool fuzzy = false;  // msgfmt leaves a fuzzy entry out: it has no text
  const auto flush = [&] {
    if (!id.empty()) out[id] = fuzzy ? std::string() : str;
    id.clear(), str.clear();
    fuzzy = false;
  };
  const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.starts_with("#,") && line.find("fuzzy") != std::string::npos) {
      flush();
      fuzzy = true;
      continue;
    }
    if (line.starts_with("msgid ")) {
      if (!fuzzy) flush();
      into = &id;
    } else if (line.starts_with("msgstr ") || line.starts_with("msgstr[0] ")) {
      into = &str;
    } else if (line.starts_with("msgid_plural ") || line.starts_with("msgstr[")) {
      into = nullptr;  // the singular's text stands for the entry
    } else if (!line.starts_with("\"")) {
      continue;
    }
    if (into && std::regex_search(line, m, quoted)) *into += Unescape(m[1]);
  }
  flush();
  return out;
}

// Every u"◆..." literal in the core's and the results' sources: the text up
// to its first line feed.
std::vector<std::string> MessageLiteralsInSources() {
  std::vector<std::string> out;
  const std::regex literal(R"re(u"(◆(?:[^"\\]|\\.)*)")re");
  const std::string root = std::string(TARNWICK_SOURCE_DIR) + "/src";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || path.find("/host/") != std::string::npos) continue;
    if (!path.ends_with(".cpp") && !path.ends_with(".h")) continue;
    const std::string text = ReadText(path);
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
      std::string message = Unescape((*it)[1]);
      message = message.substr(0, message.find('\n'));
      out.push_back(message + "  (" + std::filesystem::relative(path, root).string() + ")");
    }
  }
  return out;
}

// Every English id the command line's and the search room's sources give to
// Tr, Trn, N_ and Translated (adjacent literals joined, as the compiler joins
// them).
std::vector<std::string> IdsInSources() {
  std::vector<std::string> out;
  const std::regex call(R"re(\b(?:Tr|Trn|N_|Translated)\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+))re");
  const std::regex piece(R"re("((?:[^"\\]|\\.)*)")re");
  for (const char* room : {"/src/host/posix", "/src/search"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(TARNWICK_SOURCE_DIR) + room)) {
      const std::string text = ReadText(entry.path().string());
      for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
        const std::string literals = (*it)[1];
        std::string id;
        for (std::sregex_iterator p(literals.begin(), literals.end(), piece), pend; p != pend; ++p)
          id += Unescape((*p)[1]);
        out.push_back(id);
      }
    }
  }
  return out;
}

// Every message the command line says has its Japanese (tools/update-po.sh
// brings a new one into po/ja.po to be translated).
TEST(MessageCatalogue, EveryIdHasItsJapanese) {
  const auto ja = ReadPo(std::string(TARNWICK_SOURCE_DIR) + "/po/ja.po");
  const std::vector<std::string> ids = IdsInSources();
  EXPECT_GT(ids.size(), 40u);
  for (const std::string& id : ids) {
    const auto found = ja.find(id);
    EXPECT_TRUE(found != ja.end() && !found->second.empty()) << "no Japanese in po/ja.po for \"" << id << "\"";
  }
}

// The catalogue names every message the core writes; under Japanese each
// reads exactly as the core (and so the plug-in) writes it, and the command
// line's own have a Japanese text too.
TEST(MessageCatalogue, AgreesWithTheCoreAndWithJaPo) {
  const auto ja = ReadPo(std::string(TARNWICK_SOURCE_DIR) + "/po/ja.po");
  ASSERT_FALSE(ja.empty());
  for (const CoreMessage& message : CoreMessages()) {
    const auto found = ja.find(message.english);
    ASSERT_NE(found, ja.end()) << message.english << " has no Japanese text in po/ja.po";
    if (message.plugin) {
      EXPECT_EQ(found->second, ToUtf8(message.core)) << message.english;
    }
  }
  const std::string conversion =
      ToUtf8(kConversionFailureHead) + "{kind}" + ToUtf8(kConversionFailureTail);
  for (const char* english : {kConversionFailureEnglish, kUndecodableEnglish}) {
    EXPECT_EQ(ja.at(english), conversion) << english;
  }
  EXPECT_EQ(ja.at(kLongLineHeadingEnglish), "置換対象行（{line}）が規定（{limit}バイト）以上です。");

  for (const std::string& found : MessageLiteralsInSources()) {
    const std::string text = found.substr(0, found.rfind("  ("));
    bool known = text.starts_with(ToUtf8(kConversionFailureHead));
    // A literal continued by another is the start of its message.
    for (const CoreMessage& message : CoreMessages()) known = known || ToUtf8(message.core).starts_with(text);
    EXPECT_TRUE(known) << found << " is not in the catalogue (src/host/posix/messages.cpp)";
  }
}

// ------------------------------------------------------------ the tool

#if defined(TARNWICK_CLI)

struct Said {
  std::string english, japanese;
};

// One run that meets most of the messages a user sees, under each locale:
// each message once, in the language asked for, the Japanese ones exactly
// the plug-in's texts; a conversion failure names the character, its code
// point and where it is, once.
TEST(MessageLanguage, EnglishByDefaultJapaneseUnderJa) {
  TempDir base;
  WriteBytes(base / "sjis.txt", "\x93\xfa\x96\x7b\r\nsecond\r\n");  // 日本 in CP932
  WriteBytes(base / "bin.dat", std::string("\x00\x01\x02\x03 data", 9));
  WriteBytes(base / "ok.txt", "one\n");
  WriteBytes(base / "results.txt",
             "not a result\n"
             "./missing.txt(1): x\n"
             "bin.dat(1): y\n"
             "ok.txt(9): past the end\n"
             "./sjis.txt(1): 日本 café\n");
  const std::string sjis = base / "sjis.txt";
  const Said said[] = {
      {"◆ Not a grep result line\nnot a result\n", "◆フォーマットが不正です。\nnot a result\n"},
      {"◆ Cannot open the file\n" + base / "missing.txt" + "\n", "◆ファイルを開けませんでした。\n" + base / "missing.txt" + "\n"},
      {"◆ Not replaced: the file looks binary\n" + base / "bin.dat" + "\n",
       "◆バイナリファイルっぽいので置換しませんでした。\n" + base / "bin.dat" + "\n"},
      {"◆ The file has no such line\n" + base / "ok.txt" + "(9): past the end\n",
       "◆指定された行は存在しません。\n" + base / "ok.txt" + "(9): past the end\n"},
      {"◆ Character 7, 'é' (U+00E9), cannot be written in Shift_JIS (CP932)\n" + sjis + "(1): 日本 café\n",
       "◆文字コードの変換に失敗しました（UTF-16LE ⇒ KC_SJIS）。\n" + sjis + "(1): 日本 café\n"},
  };
  for (const bool japanese : {false, true}) {
    const tool::Outcome run = RunCommand({TARNWICK_CLI, "apply", "--no-journal", "--log", base / "log", "results.txt"},
                                         base.path(), japanese ? tool::kJapanese : std::vector<std::string>{});
    EXPECT_EQ(run.exit, 1) << run.err;
    const char* language = japanese ? "Japanese" : "English";
    for (const Said& s : said) {
      const std::string& text = japanese ? s.japanese : s.english;
      EXPECT_NE(run.err.find(text), std::string::npos) << language << ": " << text << "\n" << run.err;
      EXPECT_NE(ReadBytes(base / "log").find(text), std::string::npos) << language << " log: " << text;
    }
    // The core's "not replaced" after the conversion failure says it again.
    EXPECT_EQ(run.err.find("置換に失敗しました"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Not replaced (check"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("/./"), std::string::npos) << run.err;
    // Nothing Japanese in English, and the other way round the plug-in's header.
    const bool anyJapanese = run.err.find("\xE3\x81") != std::string::npos || run.err.find("\xE3\x82") != std::string::npos;
    EXPECT_EQ(anyJapanese, japanese) << language << "\n" << run.err;
    EXPECT_EQ(ReadBytes(base / "log").starts_with(japanese ? "---- Tarnwickで置換しなかったファイルと行番号など ----\n"
                                                           : "---- Files, line numbers and so on that Tarnwick"),
              true)
        << ReadBytes(base / "log");
  }
  // LANG alone chooses as LC_ALL does.
  const tool::Outcome lang = RunCommand({TARNWICK_CLI, "apply", "--no-journal", "results.txt"}, base.path(),
                                        {"LC_ALL=", "LANG=ja_JP.UTF-8", "LOCPATH=" TARNWICK_TEST_LOCALES});
  EXPECT_NE(lang.err.find(said[0].japanese), std::string::npos) << lang.err;
}

// Each command's own texts beside the core's: the search room's per-file
// messages, the charset hints', the replacement's and the quickfix errors,
// replace's question and every command's help, English by default and
// Japanese under ja_JP.UTF-8.
TEST(MessageLanguage, EachCommandsOwnTextsFollowTheLocale) {
  TempDir base;
  WriteBytes(base / "a.txt", "x\n");
  WriteBytes(base / "bin.dat", std::string("\x00\x01\x02\x03 data x", 11));
  WriteBytes(base / "nul16.txt", std::string("\xFF\xFEx\x00\x00\x00\n\x00", 8));  // "x", U+0000
  WriteBytes(base / "q.txt", "a.txt|1| y\n");
  struct Run {
    std::vector<std::string> args;
    std::vector<Said> said;
  };
  const Run runs[] = {
      {{"grep", "--verbose", "x", "bin.dat", "nul16.txt"},
       {{"tarnwick grep: bin.dat: binary (KC_UNKNOWN), skipped\n",
         "tarnwick grep: bin.dat: バイナリ（KC_UNKNOWN）なので飛ばしました\n"},
        {"tarnwick grep: nul16.txt(1): holds U+0000; not searched\n",
         "tarnwick grep: nul16.txt(1): U+0000 を含むので検索しませんでした\n"}}},
      {{"grep", "--verbose", "-E", "utf-8", "x", "bin.dat"},
       {{"bin.dat: --encoding=utf-8 passed over: the file holds NUL bytes",
         "bin.dat: --encoding=utf-8 は使いません: ファイルに NUL バイトがあり"}}},
      {{"grep", "-E", "bogus", "x", "."},
       {{"tarnwick: invalid argument 'bogus' for '--encoding': Tarnwick cannot write 'bogus' back",
         "tarnwick: '--encoding' の引数 'bogus' が不正です。Tarnwick は 'bogus' をバイト単位で"}}},
      {{"grep", "(", "a.txt"}, {{"tarnwick: invalid pattern: ", "tarnwick: パターンが不正です: "}}},
      {{"replace", "--no-journal", "x", "$2", "a.txt"},
       {{"tarnwick: the replacement names a group the pattern does not have: $2\n",
         "tarnwick: 置換文字列がパターンにないグループを指しています: $2\n"}}},
      {{"apply", "--no-journal", "--format=quickfix", "q.txt"},
       {{"tarnwick: q.txt: Vim's quickfix window drops each line's leading whitespace",
         "tarnwick: q.txt: Vim の quickfix ウィンドウは各行の先頭の空白を落とします"}}},
      {{"detect"}, {{"tarnwick: missing FILE operand\n", "tarnwick: FILE を指定してください\n"}}},
      {{"edit", "--count", "x"},
       {{"tarnwick: edit needs lines: --count prints none\n", "tarnwick: edit には行が必要ですが、--count は行を出力しません\n"}}},
      {{"undo", "--journal", base / "journal", "zz"},
       {{"tarnwick: no run zz in " + base / "journal" + "\n", "tarnwick: " + base / "journal" + " に実行 zz はありません\n"}}},
      {{}, {{"\nCommands:\n  apply    write edited grep results back into their files\n",
             "\nコマンド:\n  apply    編集した grep の結果を元のファイルに書き戻す\n"}}},
  };
  for (const bool japanese : {false, true}) {
    const std::vector<std::string> env = japanese ? tool::kJapanese : std::vector<std::string>{};
    const char* language = japanese ? "Japanese" : "English";
    for (const Run& run : runs) {
      std::vector<std::string> args = {TARNWICK_CLI};
      args.insert(args.end(), run.args.begin(), run.args.end());
      const tool::Outcome outcome = RunCommand(args, base.path(), env);
      for (const Said& s : run.said) {
        const std::string& text = japanese ? s.japanese : s.english;
        EXPECT_NE(outcome.err.find(text), std::string::npos)
            << language << " " << (run.args.empty() ? "" : run.args[0]) << ": " << text << "\n" << outcome.err;
      }
    }
    // Every command's help: its summary and its paragraph in the language,
    // grep's option lines also under edit's.
    for (const char* command : {"apply", "detect", "edit", "grep", "replace", "undo"}) {
      const tool::Outcome help = RunCommand({TARNWICK_CLI, command, "--help"}, base.path(), env);
      EXPECT_EQ(help.exit, 0) << help.err;
      std::istringstream lines(help.out);
      std::string usage, summary, blank, first;
      std::getline(lines, usage), std::getline(lines, summary), std::getline(lines, blank), std::getline(lines, first);
      EXPECT_TRUE(usage.starts_with((japanese ? "使い方: tarnwick " : "Usage: tarnwick ") + std::string(command)))
          << language << "\n" << help.out;
      const auto ascii = [](const std::string& line) {
        return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      };
      EXPECT_EQ(!ascii(summary) && !ascii(first), japanese) << language << " " << command << "\n" << help.out;
      if (!japanese) {
        EXPECT_TRUE(ascii(help.out)) << command << "\n" << help.out;
      }
    }
    const tool::Outcome edit = RunCommand({TARNWICK_CLI, "edit", "--help"}, base.path(), env);
    EXPECT_NE(edit.out.find(japanese ? "  -F, --fixed-strings       パターンを正規表現ではなく文字列として扱う\n"
                                     : "  -F, --fixed-strings       patterns are texts, not regular expressions\n"),
              std::string::npos)
        << language << "\n" << edit.out;
    const tool::Outcome all = RunCommand({TARNWICK_CLI, "--help"}, base.path(), env);
    EXPECT_NE(all.out.find(japanese ? "\n終了ステータス: " : "\nExit status: "), std::string::npos) << all.out;
    EXPECT_NE(all.out.find(japanese ? "◆ の付いたメッセージ" : "marked ◆ read"), std::string::npos) << all.out;

    // replace's question on the terminal, and its answer to a key it does
    // not know.
    tool::Pty ask({TARNWICK_CLI, "replace", "--no-journal", "-p", "x", "z", "a.txt"}, base.path(), env);
    ASSERT_TRUE(ask.started());
    std::size_t at = ask.WaitFor(japanese ? "置換しますか？ [y]はい [n]いいえ [e]編集 [a]このファイルはすべて [q]終了: "
                                          : "Replace? [y]es [n]o [e]dit [a]ll in this file [q]uit: ");
    ASSERT_NE(at, std::string::npos) << language << "\n" << ask.seen();
    ask.Type("x\n");
    at = ask.WaitFor(japanese ? "y、n、e、a、q のどれかで答えてください: " : "Please answer y, n, e, a or q: ", at);
    EXPECT_NE(at, std::string::npos) << language << "\n" << ask.seen();
    ask.Type("q\n");
    ask.Finish();
    EXPECT_EQ(ReadBytes(base / "a.txt"), "x\n");
  }
}

#endif  // TARNWICK_CLI

}  // namespace
}  // namespace tarnwick::testing
