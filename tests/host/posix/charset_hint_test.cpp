// End-to-end tests of charset hints: the peer corpus decided by a
// .gitattributes made from its labels and edited byte for byte, a CP932 file
// the rule takes for EUC-JP, the order of the hint sources, line numbers
// under the kind taken, names refused, and hints passed over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "detect/kind_hint.h"
#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;
using tool::Outcome;
using tool::RunCommand;
namespace fs = std::filesystem;

Outcome Tool(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), TARNWICK_CLI);
  return RunCommand(args, cwd);
}

void Git(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> command{"git", "-c", "init.defaultBranch=main"};
  command.insert(command.end(), args.begin(), args.end());
  const Outcome done = RunCommand(command, cwd);
  ASSERT_EQ(done.exit, 0) << done.err;
}

std::vector<std::vector<std::string>> ReadTsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(ReadBytes(path));
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

// "path: KIND ..." lines of detect, by path.
std::map<std::string, std::string> KindsPrinted(const std::string& out) {
  std::map<std::string, std::string> kinds;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string rest = line.substr(colon + 2);
    kinds[line.substr(0, colon)] = rest.substr(0, rest.find(' '));
  }
  return kinds;
}

const std::map<std::string, std::string> kFamilyKind = {
    {"SJIS", "KC_SJIS"},
    {"EUC", "KC_EUC"},
    {"JIS", "KC_JIS"},
    {"UTF8N", "KC_UTF8N"},
    {"UTF8-BOM", "KC_UTF8"},
    {"UTF16LE-BOM", "KC_UTF16LE"},
    {"UTF16BE-BOM", "KC_UTF16BE"},
    {"UTF16LE-NOBOM", "KC_UTF16LE_NOBOM"},
    {"UTF16BE-NOBOM", "KC_UTF16BE_NOBOM"},
    {"UTF7", "KC_UTF7"},
    {"ASCII", "KC_ASCII"},
    {"EMPTY", "KC_UTF8N"},
};

// Every labelled text file, copied into a git work tree whose .gitattributes
// names each file's label as its working-tree-encoding: decided as its label
// says wherever Tarnwick writes that charset, and, edited, still read by the
// label's own codec as the original with the one line changed.
TEST(CharsetHintCli, PeerCorpusUnderItsLabelsIsDecidedAndWrittenAsLabelled) {
  const std::string corpus = TARNWICK_SOURCE_DIR "/../shared/peer-corpus";
  if (!fs::exists(corpus + "/meta.tsv")) GTEST_SKIP() << "no peer corpus at " << corpus;
  struct Entry {
    std::string label, family, codec;
    bool decodes = false;
  };
  std::map<std::string, Entry> entries;
  for (const auto& row : ReadTsv(corpus + "/manifest.tsv"))
    if (row.size() >= 2) entries[row[0]].label = row[1];
  for (const auto& row : ReadTsv(corpus + "/meta.tsv")) {
    if (row.size() < 7) continue;
    entries[row[0]].family = row[1];
    entries[row[0]].codec = row[2];
    entries[row[0]].decodes = row[6] == "yes";
  }

  TempDir plain, tree, io;
  std::string attributes;
  std::vector<std::string> files;
  for (const auto& [id, e] : entries) {
    if (e.family == "BINARY" || !e.decodes) continue;
    const std::string name = id + ".txt";
    fs::copy_file(corpus + "/files/" + name, tree / name);
    fs::copy_file(corpus + "/files/" + name, plain / name);
    fs::permissions(tree / name, fs::perms::owner_read | fs::perms::owner_write);
    files.push_back(name);
    if (e.family != "EMPTY") attributes += name + " working-tree-encoding=" + e.label + "\n";
  }
  ASSERT_GT(files.size(), 100u);
  WriteBytes(tree / ".gitattributes", attributes);
  Git({"init", "-q", "."}, tree.path());

  std::vector<std::string> detect{"detect"};
  detect.insert(detect.end(), files.begin(), files.end());
  const Outcome hinted = Tool(detect, tree.path());
  const Outcome unhinted = Tool(detect, plain.path());
  ASSERT_EQ(hinted.exit, 0) << hinted.err;
  const auto kinds = KindsPrinted(hinted.out);
  const auto rule = KindsPrinted(unhinted.out);

  // The labels whose charset Tarnwick cannot write as it is written leave
  // their files to the rule; so does ASCII with NUL bytes, which every
  // decision takes for binary.
  const std::map<std::string, std::string> leftToTheRule = {{"p093", "NUL bytes"}};
  std::size_t asLabelled = 0;
  std::vector<std::string> editable;
  for (const std::string& name : files) {
    const std::string id = name.substr(0, name.size() - 4);
    const Entry& e = entries[id];
    const std::string want = kFamilyKind.at(e.family);
    if (kinds.at(name) == want) ++asLabelled, editable.push_back(id);
    if (e.family == "EMPTY") continue;
    if (!CharsetFromName(e.label) || leftToTheRule.count(id)) {
      EXPECT_EQ(kinds.at(name), rule.at(name)) << name << " (" << e.label << ") is decided as without its hint";
    } else {
      EXPECT_EQ(kinds.at(name), want) << name << " labelled " << e.label;
    }
  }
  std::cout << "decided as labelled: " << asLabelled << " of " << files.size() << "\n";

  // Every line of every file, searched and applied unedited, changes no byte:
  // the search and the apply take the same hints and number lines alike.
  std::vector<std::string> every{"grep", "-e", "^"};
  every.insert(every.end(), files.begin(), files.end());
  const Outcome all = Tool(every, tree.path());
  ASSERT_EQ(all.exit, 0) << all.err;
  WriteBytes(io / "every.txt", all.out);
  const Outcome same = Tool({"apply", "--no-journal", "--long-lines=replace", io / "every.txt"}, tree.path());
  EXPECT_NE(same.err.find(" 0 files written"), std::string::npos) << same.err;
  for (const std::string& name : files)
    EXPECT_EQ(ReadBytes(tree / name), ReadBytes(corpus + "/files/" + name)) << name << " changed";

  // One line of each file decided as labelled, edited: a Latin letter finds
  // a line in every charset; the suffix is Japanese wherever it fits.
  std::vector<std::string> grep{"grep", "-m", "1", "-e", "[A-Za-z]"};
  for (const std::string& id : editable) grep.push_back(id + ".txt");
  const Outcome found = Tool(grep, tree.path());
  ASSERT_EQ(found.exit, 0) << found.err;
  std::string results, edits;
  std::istringstream in(found.out);
  std::size_t edited = 0;
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find(".txt(");
    const std::size_t close = line.find("): ", open);
    ASSERT_NE(close, std::string::npos) << line;
    const std::string id = line.substr(0, open);
    const std::string number = line.substr(open + 5, close - open - 5);
    const std::string suffix = entries[id].family == "ASCII" ? " edited" : " 置換済み";
    results += line + suffix + "\n";
    edits += id + "\t" + entries[id].codec + "\t" + number + "\t" + suffix + "\n";
    ++edited;
  }
  EXPECT_GT(edited + 8, editable.size()) << "most files have a line with a Latin letter";
  WriteBytes(io / "edited-results.txt", results);
  WriteBytes(io / "edits.tsv", edits);
  const Outcome applied =
      Tool({"apply", "--no-journal", "--long-lines=replace", io / "edited-results.txt"}, tree.path());
  EXPECT_EQ(applied.exit, 0) << applied.err;
  EXPECT_NE(applied.err.find(std::to_string(edited) + " lines changed, 0 unchanged, 0 not replaced"), std::string::npos) << applied.err;
  const Outcome checked = RunCommand({"python3", TARNWICK_SOURCE_DIR "/tests/host/posix/corpus_writeback_check.py",
                                      io / "edits.tsv", corpus + "/files", tree.path()},
                                     "");
  EXPECT_EQ(checked.exit, 0) << checked.out << checked.err;
  std::cout << checked.out;
}

// Half-width katakana in CP932: the rule takes the bytes for EUC-JP. With a
// hint from any source the search shows the katakana and the edit is
// written in CP932; without one, as before.
TEST(CharsetHintCli, Cp932TheRuleTakesForEucJpIsSearchedAndWrittenUnderItsHint) {
  const std::string kana = "\xB1\xB2\xB3\xB4 kana\r\n";  // ｱｲｳｴ kana
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string gitattributes, editorconfig;
    bool hinted;
  } cases[] = {
      {"no hint", {}, "", "", false},
      {"--encoding", {"--encoding=cp932"}, "", "", true},
      {"-E GLOB=NAME", {"-E", "*.txt=sjis"}, "", "", true},
      {"-E GLOB=NAME with a folder", {"-E", "dir/*=Shift_JIS"}, "", "", true},
      {"-E GLOB that does not match", {"-E", "*.md=sjis"}, "", "", false},
      {".gitattributes", {}, "*.txt working-tree-encoding=CP932\n", "", true},
      {"gitk's encoding", {}, "*.txt encoding=shift_jis\n", "", true},
      {".editorconfig", {}, "", "root = true\n[*.txt]\ncharset = shift_jis\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tree, io;
    fs::create_directories(tree / "dir");
    WriteBytes(tree / "dir/k.txt", kana);
    if (!c.gitattributes.empty()) WriteBytes(tree / ".gitattributes", c.gitattributes);
    if (!c.editorconfig.empty()) WriteBytes(tree / ".editorconfig", c.editorconfig);
    Git({"init", "-q", "."}, tree.path());

    std::vector<std::string> grep{"grep", "kana"};
    grep.insert(grep.end(), c.options.begin(), c.options.end());
    const Outcome found = Tool(grep, tree.path());
    ASSERT_EQ(found.exit, 0) << found.err;
    if (!c.hinted) {
      EXPECT_EQ(found.out.find("ｱｲｳｴ"), std::string::npos) << found.out;
      continue;
    }
    EXPECT_EQ(found.out, "dir/k.txt(1): ｱｲｳｴ kana\n");
    WriteBytes(io / "r.txt", "dir/k.txt(1): ｱｲｳｴｵ kana\n");
    std::vector<std::string> apply{"apply", "--no-journal", io / "r.txt"};
    apply.insert(apply.end(), c.options.begin(), c.options.end());
    const Outcome applied = Tool(apply, tree.path());
    EXPECT_EQ(applied.exit, 0) << applied.err;
    EXPECT_EQ(Hex(ReadBytes(tree / "dir/k.txt")), Hex("\xB1\xB2\xB3\xB4\xB5 kana\r\n"));
  }
}

// Bytes that read in three charsets (EUC-JP, Shift_JIS, UTF-16LE) show which
// source decides: the option, then git's attribute, then .editorconfig; a
// source that names a charset Tarnwick does not take gives way to the next.
TEST(CharsetHintCli, SourcesDecideInTheirOrder) {
  struct Case {
    const char* what;
    bool gitTree;
    std::vector<std::string> options;
    std::string gitattributes, editorconfig;
    const char* kind;
    const char* by;
  } cases[] = {
      {"the rule", true, {}, "", "", "KC_EUC", "the opinions"},
      {"editorconfig", true, {}, "", "[*]\ncharset = utf-16le\n", "KC_UTF16LE_NOBOM",
       "charset = utf-16le in .editorconfig"},
      {"git over editorconfig", true, {}, "f.txt working-tree-encoding=cp932\n", "[*]\ncharset = utf-16le\n",
       "KC_SJIS", "working-tree-encoding=cp932 in .gitattributes"},
      {"the option over both", true, {"-E", "euc-jp"}, "f.txt working-tree-encoding=cp932\n",
       "[*]\ncharset = utf-16le\n", "KC_EUC", "--encoding=euc-jp"},
      {"the last option that matches", true, {"-E", "euc-jp", "-E", "f.*=utf-16le", "-E", "g.*=sjis"}, "", "",
       "KC_UTF16LE_NOBOM", "--encoding=f.*=utf-16le"},
      {"latin1 gives way", true, {}, "f.txt working-tree-encoding=latin1\n", "[*]\ncharset = utf-16le\n",
       "KC_UTF16LE_NOBOM", "charset = utf-16le in .editorconfig"},
      {"no attributes outside a work tree", false, {}, "f.txt working-tree-encoding=cp932\n", "", "KC_EUC",
       "the opinions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tree;
    WriteBytes(tree / "f.txt", "\xB1\xB2\r\n");
    if (!c.gitattributes.empty()) WriteBytes(tree / ".gitattributes", c.gitattributes);
    if (!c.editorconfig.empty()) WriteBytes(tree / ".editorconfig", "root = true\n" + c.editorconfig);
    if (c.gitTree) Git({"init", "-q", "."}, tree.path());
    std::vector<std::string> detect{"detect", "--verbose", "f.txt"};
    detect.insert(detect.end(), c.options.begin(), c.options.end());
    const Outcome decided = Tool(detect, tree.path());
    ASSERT_EQ(decided.exit, 0) << decided.err;
    EXPECT_EQ(decided.out.substr(0, decided.out.find(' ', 7)), "f.txt: "s + c.kind) << decided.out;
    // What decided ends the verbose part, before the kind's name ("  EUC-JP, CR LF").
    EXPECT_NE(decided.out.find(" by: "s + c.by + "  "), std::string::npos) << decided.out;
  }
}

// What is known of a folder is asked once for each folder as a path names
// it: each file still gets its own folder's hint, whether the folder is
// named from the walk, absolutely, or through ".." into a folder without one.
TEST(CharsetHintCli, EachFileHasItsOwnFoldersHintHoweverTheFolderIsNamed) {
  TempDir tree;
  fs::create_directories(tree / "a/deep");
  fs::create_directories(tree / "b");
  WriteBytes(tree / "a/.editorconfig", "root = true\n[*]\ncharset = utf-16le\n");
  for (const char* f : {"a/f.txt", "a/deep/f.txt", "b/f.txt"}) WriteBytes(tree / f, "\xB1\xB2\r\n");
  const std::string byEditorConfig = " by: charset = utf-16le in .editorconfig ", byRule = " by: the opinions ";
  const Outcome walked = Tool({"detect", "--verbose", "."}, tree.path());
  ASSERT_EQ(walked.exit, 0) << walked.err;
  std::istringstream lines(walked.out);
  for (const auto& [file, by] : {std::pair{"./a/deep/f.txt", byEditorConfig}, std::pair{"./a/f.txt", byEditorConfig},
                                 std::pair{"./b/f.txt", byRule}}) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, line.find(':')), file);
    EXPECT_NE(line.find(by), std::string::npos) << line;
  }
  for (const auto& [path, by] : {std::pair{tree / "a/deep/f.txt", byEditorConfig},
                                 std::pair{std::string("a/../b/f.txt"), byRule}, std::pair{std::string("a/deep/../f.txt"), byEditorConfig}}) {
    const Outcome named = Tool({"detect", "--verbose", path}, tree.path());
    EXPECT_NE(named.out.find(by), std::string::npos) << path << ": " << named.out;
  }
}

// A UTF-16LE file without mark that the rule takes for binary (Hangul is in
// neither Japanese repertoire), numbered by its kind although its units
// hold 0A and 0D bytes: the search's results, applied unedited, change
// nothing, and an edit lands on the line the search named.
TEST(CharsetHintCli, LineNumbersFollowTheKindTakenInSearchAndApply) {
  TempDir tree, io;
  const std::string content = Encode("上\r\n한 below\r\n\u0D0A end\r\n", "UTF-16LE");
  WriteBytes(tree / "u.txt", content);
  const Outcome found = Tool({"grep", "-E", "utf-16le", "-e", "below", "-e", "end", "u.txt"}, tree.path());
  ASSERT_EQ(found.exit, 0) << found.err;
  EXPECT_EQ(found.out, "u.txt(2): 한 below\nu.txt(3): \u0D0A end\n");
  WriteBytes(io / "same.txt", found.out);
  const Outcome same = Tool({"apply", "--no-journal", "-E", "utf-16le", io / "same.txt"}, tree.path());
  EXPECT_EQ(same.exit, 0) << same.err;
  EXPECT_EQ(ReadBytes(tree / "u.txt"), content);
  WriteBytes(io / "edit.txt", "u.txt(3): ends\n");
  const Outcome edited = Tool({"apply", "--no-journal", "-E", "utf-16le", io / "edit.txt"}, tree.path());
  EXPECT_EQ(edited.exit, 0) << edited.err;
  EXPECT_EQ(Hex(ReadBytes(tree / "u.txt")), Hex(Encode("上\r\n한 below\r\nends\r\n", "UTF-16LE")));
  // Without the hint the file holds NUL bytes: binary, as before.
  const Outcome plain = Tool({"grep", "below", "u.txt"}, tree.path());
  EXPECT_EQ(plain.exit, 1) << plain.out;
}

TEST(CharsetHintCli, ANameNotWrittenByteForByteIsRefusedWithTheList) {
  TempDir tree, io;
  WriteBytes(tree / "f.txt", "text\n");
  WriteBytes(io / "r.txt", "f.txt(1): text\n");
  const std::vector<std::vector<std::string>> commands = {
      {"grep", "--encoding=latin1", "text"},
      {"apply", "-E", "Shift_JISX0213", io / "r.txt"},
      {"detect", "-E", "*.txt=utf-32", "f.txt"},
      {"edit", "-E", "iso-2022-jp-3", "text"},
      {"detect", "-E", "=sjis", "f.txt"},
  };
  for (const auto& command : commands) {
    const Outcome refused = Tool(command, tree.path());
    EXPECT_EQ(refused.exit, 2) << command[0] << " " << command[2];
    EXPECT_NE(refused.err.find("--encoding"), std::string::npos) << refused.err;
    if (command[2] != "=sjis") {
      EXPECT_NE(refused.err.find("sjis (shift_jis, cp932), euc-jp"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(ReadBytes(tree / "f.txt"), "text\n");
}

// A Shift_JIS file hinted as UTF-8 is decided as without the hint, by grep
// and apply alike, and --verbose says why.
TEST(CharsetHintCli, AHintTheFileDoesNotFitIsPassedOverAndVerboseSaysWhy) {
  TempDir tree, io;
  WriteBytes(tree / "s.txt", Encode("漢字 text\n", "CP932"));
  const Outcome found = Tool({"grep", "--verbose", "-E", "utf-8", "text"}, tree.path());
  EXPECT_EQ(found.exit, 0) << found.err;
  EXPECT_EQ(found.out, "s.txt(1): 漢字 text\n");
  EXPECT_NE(found.err.find("s.txt: --encoding=utf-8 passed over: the file does not decode in that charset"),
            std::string::npos)
      << found.err;
  WriteBytes(io / "r.txt", "s.txt(1): 漢字 texts\n");
  const Outcome applied = Tool({"apply", "--no-journal", "--verbose", "-E", "utf-8", io / "r.txt"}, tree.path());
  EXPECT_EQ(applied.exit, 0) << applied.err;
  EXPECT_NE(applied.err.find("--encoding=utf-8 passed over: the file does not decode in that charset"),
            std::string::npos)
      << applied.err;
  EXPECT_EQ(Hex(ReadBytes(tree / "s.txt")), Hex(Encode("漢字 texts\n", "CP932")));
  const Outcome detected = Tool({"detect", "-v", "-E", "utf-8", "s.txt"}, tree.path());
  EXPECT_NE(detected.out.find("KC_SJIS"), std::string::npos);
  EXPECT_NE(detected.out.find("by: the opinions (--encoding=utf-8 passed over: the file does not decode"),
            std::string::npos)
      << detected.out;
}

}  // namespace
}  // namespace tarnwick::testing

#endif
