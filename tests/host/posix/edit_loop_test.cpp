// The edit loop end to end: results printed by grep, rg, git grep and
// tarnwick grep on a tree of awkward paths in every kind of file, edited by
// a script and applied; results gone stale before they are applied; the dry
// run and the rejects; and `tarnwick edit` on a pseudo-terminal with a
// scripted editor.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;
using tool::RunCommand;
namespace fs = std::filesystem;

const std::vector<std::string> kCLocale = {"LC_ALL=C.UTF-8"};

// A file built from its lines, so that the bytes expected after a run come
// from the same pieces with only the edited lines changed.
struct TreeFile {
  std::string path;
  const char* charset;  // for iconv
  std::string bom;      // bytes
  std::vector<std::pair<std::string, std::string>> lines;  // UTF-8 text, line end

  // The file with "target" made "TARGET" on the given lines (1-based).
  std::string Bytes(const std::set<int>& edited = {}) const {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i].first;
      if (edited.count(static_cast<int>(i + 1))) {
        for (std::size_t at; (at = line.find("target")) != std::string::npos;) line.replace(at, 6, "TARGET");
      }
      text += line + lines[i].second;
    }
    return bom + Encode(text, charset);
  }
};

// Paths with ":", "(", blanks and Japanese; UTF-8 with LF, CR LF, mixed and
// CR line ends, CP932, EUC-JP and UTF-16LE.
std::vector<TreeFile> Tree() {
  return {
      {"a:b.txt", "UTF-8", "", {{"one", "\n"}, {"target 1", "\n"}, {"three", "\n"}, {"target 2 and target", "\n"}}},
      {"dir (x)/p.txt", "UTF-8", "", {{"x", "\r\n"}, {"target 3", "\r\n"}}},
      {"with space.txt", "UTF-8", "", {{"a", "\n"}, {"b", "\r\n"}, {"c", "\r"}, {"target 4", "\n"}, {"target 5", "\n"}}},
      {"日本語/ファイル.txt", "UTF-8", "", {{"日本語の target 6", "\n"}}},
      {"sjis.txt", "CP932", "",
       {{"漢字のテキストです。", "\r\n"}, {"target 7 ひらがなとカタカナ", "\r\n"}}},
      {"euc.txt", "EUC-JP", "", {{"target 8 日本語の文章です。", "\n"}, {"二行目の文章です。", "\n"}}},
      {"utf16.txt", "UTF-16LE", "\xFF\xFE", {{"target 9", "\r\n"}, {"z", "\r\n"}}},
      {"cr.txt", "UTF-8", "", {{"p", "\r"}, {"target 10", "\r"}, {"q", "\r"}}},
  };
}

void MakeTree(const std::string& root, const std::vector<TreeFile>& files) {
  for (const TreeFile& f : files) {
    fs::create_directories(fs::path(root + "/" + f.path).parent_path());
    WriteBytes(root + "/" + f.path, f.Bytes());
  }
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Each producer's results for "target", every hit's text edited ("target"
// made "TARGET") and applied: every edit lands on its own line once, or is
// refused with its message; no other byte of any file changes.
TEST(EditLoop, EveryProducersEditsLandOnTheirLinesOrAreRefused) {
  using Landed = std::map<std::string, std::set<int>>;
  // What each kind of producer can carry back. grep and git grep skip the
  // UTF-16 file as binary and print a legacy file's bytes (no UTF-8 text:
  // refused); rg reads UTF-16 with its mark; all number lines by LF, so the
  // lines of CR line ends are refused. tarnwick grep's paren form cannot
  // carry a path with "(".
  const Landed lfTools = {{"a:b.txt", {2, 4}}, {"dir (x)/p.txt", {2}}, {"with space.txt", {5}},
                          {"日本語/ファイル.txt", {1}}};
  Landed rgTools = lfTools;
  rgTools["utf16.txt"] = {1};
  const Landed ownParen = {{"a:b.txt", {2, 4}}, {"with space.txt", {4, 5}}, {"日本語/ファイル.txt", {1}},
                           {"sjis.txt", {2}},   {"euc.txt", {1}},         {"utf16.txt", {1}},
                           {"cr.txt", {2}},     {"dir (x)/p.txt", {2}}};
  Landed ownColon = ownParen;
  ownColon.erase("cr.txt");
  ownColon["with space.txt"] = {5};
  const std::string crEnds = "the file has CR line ends";
  const std::string notUtf8 = "the text is not UTF-8";

  const struct {
    const char* name;
    std::vector<std::string> command;
    Landed landed;
    std::vector<std::string> messages;  // in apply's standard error
  } producers[] = {
      {"grep -rn", {"grep", "-rn", "target", "."}, lfTools, {crEnds}},
      {"grep -rnZ", {"grep", "-rnZ", "target", "."}, lfTools, {crEnds}},
      {"rg -n", {"rg", "-n", "target"}, rgTools, {crEnds, notUtf8}},
      {"rg --vimgrep", {"rg", "--vimgrep", "target"}, rgTools, {crEnds, notUtf8}},
      {"rg -0", {"rg", "-0", "-n", "target"}, rgTools, {crEnds, notUtf8}},
      // rg --json gives a legacy line as base64 bytes, which the edit does
      // not reach: an unedited copy of the line, nothing to write.
      {"rg --json", {"rg", "--json", "target"}, rgTools, {crEnds}},
      {"git grep -n", {"git", "grep", "-n", "target"}, lfTools, {crEnds}},
      {"git grep -nz", {"git", "grep", "-nz", "target"}, lfTools, {crEnds}},
      {"tarnwick grep", {TARNWICK_CLI, "grep", "target"}, ownParen, {}},
      {"tarnwick grep --format=colon", {TARNWICK_CLI, "grep", "--format=colon", "target"}, ownColon, {crEnds}},
      {"tarnwick grep --format=vimgrep", {TARNWICK_CLI, "grep", "--format=vimgrep", "target"}, ownColon, {crEnds}},
  };
  const std::vector<TreeFile> files = Tree();
  for (const auto& p : producers) {
    TempDir root;
    const std::string tree = root / "tree";
    MakeTree(tree, files);
    ASSERT_EQ(RunCommand({"git", "init", "-q"}, tree).exit, 0);
    ASSERT_EQ(RunCommand({"git", "add", "-A"}, tree).exit, 0);

    const tool::Outcome search = RunCommand(p.command, tree, kCLocale);
    ASSERT_FALSE(search.out.empty()) << p.name << ": " << search.err;
    WriteBytes(root / "results", Replaced(search.out, "target", "TARGET"));
    const tool::Outcome apply = RunCommand({TARNWICK_CLI, "apply", root / "results"}, tree, kCLocale);

    int landed = 0;
    for (const TreeFile& f : files) {
      const auto it = p.landed.find(f.path);
      const std::set<int> lines = it == p.landed.end() ? std::set<int>{} : it->second;
      landed += static_cast<int>(lines.size());
      EXPECT_EQ(Hex(ReadBytes(tree + "/" + f.path)), Hex(f.Bytes(lines))) << p.name << ": " << f.path << "\n"
                                                                          << search.out << apply.err;
    }
    EXPECT_NE(apply.err.find("tarnwick: " + std::to_string(landed) + (landed == 1 ? " line" : " lines") +
                             " changed"),
              std::string::npos)
        << p.name << "\n" << apply.err;
    for (const std::string& message : p.messages)
      EXPECT_NE(apply.err.find(message), std::string::npos) << p.name << ": no '" << message << "'\n" << apply.err;
  }
}

struct FileState {
  bool exists = false;
  std::string bytes;
  ino_t inode = 0;
  timespec mtime{};
};
FileState StateOf(const std::string& path) {
  FileState s;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.bytes = ReadBytes(path);
  s.inode = st.st_ino;
  s.mtime = st.st_mtim;
  return s;
}
void ExpectSameFile(const FileState& a, const FileState& b, const std::string& what) {
  EXPECT_EQ(a.exists, b.exists) << what;
  EXPECT_EQ(Hex(a.bytes), Hex(b.bytes)) << what;
  EXPECT_EQ(a.inode, b.inode) << what << ": the inode";
  EXPECT_TRUE(a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec) << what << ": the mtime";
}

// Results searched, the file changed, then the edited results applied with
// the searched ones as --original: the file stays as the change left it,
// and the log says why.
TEST(EditLoop, ResultsGoneStaleLeaveTheFileAsItIsAndSayWhy) {
  const std::string stale = "◆ Not replaced: the file changed since the search\n";
  const std::string text = "a\n旧い target\nb\n";
  const struct {
    const char* name;
    std::function<void(const std::string& file)> change;
    std::string message;
  } cases[] = {
      {"a line inserted above", [&](const std::string& f) { WriteBytes(f, "inserted\n" + text); }, stale},
      {"the line edited by someone else", [](const std::string& f) { WriteBytes(f, "a\n旧い target!\nb\n"); }, stale},
      {"the file deleted", [](const std::string& f) { ::unlink(f.c_str()); }, "◆ Cannot open the file"},
      // Nothing follows line 1's line end: line 2 is gone.
      {"the file truncated", [](const std::string& f) { WriteBytes(f, "a\n"); }, "◆ The file has no such line"},
      {"the file truncated within a line", [](const std::string& f) { WriteBytes(f, "a"); },
       "◆ The file has no such line"},
      {"the file re-encoded, other text",
       [&](const std::string& f) { WriteBytes(f, Encode("a\n旧い target!\nb\n", "EUC-JP")); }, stale},
  };
  for (const auto& c : cases) {
    for (const char* producer : {"rg", "git"}) {
      TempDir root;
      WriteBytes(root / "f.txt", text);
      ASSERT_EQ(RunCommand({"git", "init", "-q"}, root.path()).exit, 0);
      ASSERT_EQ(RunCommand({"git", "add", "-A"}, root.path()).exit, 0);
      const std::vector<std::string> command = producer == "rg"s ? std::vector<std::string>{"rg", "-n", "target"}
                                                                 : std::vector<std::string>{"git", "grep", "-n", "target"};
      const tool::Outcome search = RunCommand(command, root.path(), kCLocale);
      ASSERT_EQ(search.out, "f.txt:2:旧い target\n") << producer;
      WriteBytes(root / "searched", search.out);
      WriteBytes(root / "edited", "f.txt:2:新しい target\n");
      c.change(root / "f.txt");
      const FileState before = StateOf(root / "f.txt");
      const tool::Outcome apply =
          RunCommand({TARNWICK_CLI, "apply", "--original", root / "searched", root / "edited"}, root.path(), kCLocale);
      EXPECT_EQ(apply.exit, 1) << c.name << " (" << producer << ")\n" << apply.err;
      ExpectSameFile(before, StateOf(root / "f.txt"), std::string(c.name) + " (" + producer + ")");
      EXPECT_NE(apply.err.find(c.message), std::string::npos) << c.name << " (" << producer << ")\n" << apply.err;
    }
  }
  // A file re-encoded since with the same text still holds the line as
  // searched (the tool's own results of such a file print that text): the
  // edit is written in the file's charset now.
  TempDir root;
  WriteBytes(root / "f.txt", Encode(text, "EUC-JP"));
  WriteBytes(root / "searched", "f.txt:2:旧い target\n");
  WriteBytes(root / "edited", "f.txt:2:新しい target\n");
  const tool::Outcome apply =
      RunCommand({TARNWICK_CLI, "apply", "--original", root / "searched", root / "edited"}, root.path(), kCLocale);
  EXPECT_EQ(apply.exit, 0) << apply.err;
  EXPECT_EQ(Hex(ReadBytes(root / "f.txt")), Hex(Encode("a\n新しい target\nb\n", "EUC-JP")));
}

// A dry run does everything but write: the diff on standard output, no
// file touched, and the exit status of the real run. The rejects hold
// exactly the results not replaced, which apply takes again once their
// cause is gone.
TEST(EditLoop, DryRunChangesNothingAndRejectsApplyAgain) {
  TempDir root;
  WriteBytes(root / "a.txt", "one\ntarget 1\nthree\n");
  WriteBytes(root / "b.txt", Encode("target 2\r\n二行目\r\n", "CP932"));
  // A read-only file cannot be saved: its replaced line is a reject too.
  WriteBytes(root / "ro.txt", "target 4\n");
  ASSERT_EQ(chmod((root / "ro.txt").c_str(), 0444), 0);
  const std::string results =
      "a.txt:2:TARGET 1\n"
      "b.txt:1:target 2 edited once\n"
      "b.txt:1:target 2 edited twice\n"
      "missing.txt:1:TARGET 3\n"
      "ro.txt:1:TARGET 4\n";
  WriteBytes(root / "results", results);

  const FileState a = StateOf(root / "a.txt"), b = StateOf(root / "b.txt");
  const tool::Outcome dry = RunCommand({TARNWICK_CLI, "apply", "--dry-run", "--rejects", root / "rejects", root / "results"},
                                root.path(), kCLocale);
  EXPECT_EQ(dry.out,
            "--- a/a.txt\n"
            "+++ b/a.txt\n"
            "@@ -1,3 +1,3 @@\n"
            " one\n"
            "-target 1\n"
            "+TARGET 1\n"
            " three\n"
            // A dry run cannot tell that the save would fail.
            "--- a/ro.txt\n"
            "+++ b/ro.txt\n"
            "@@ -1 +1 @@\n"
            "-target 4\n"
            "+TARGET 4\n")
      << dry.err;
  ExpectSameFile(a, StateOf(root / "a.txt"), "a.txt after the dry run");
  ExpectSameFile(b, StateOf(root / "b.txt"), "b.txt after the dry run");
  EXPECT_FALSE(FileExists(root / "missing.txt"));
  EXPECT_NE(dry.err.find("◆conflicting edits\n" + root / "b.txt" + "(1): target 2 edited once\n" + root / "b.txt" +
                         "(1): target 2 edited twice"),
            std::string::npos)
      << dry.err;

  const tool::Outcome real = RunCommand({TARNWICK_CLI, "apply", "--rejects", root / "rejects", root / "results"}, root.path(),
                                 kCLocale);
  EXPECT_EQ(real.exit, dry.exit) << real.err;
  EXPECT_EQ(real.exit, 1);
  EXPECT_EQ(ReadBytes(root / "a.txt"), "one\nTARGET 1\nthree\n");
  ExpectSameFile(b, StateOf(root / "b.txt"), "b.txt: conflicting edits write nothing");
  EXPECT_EQ(ReadBytes(root / "rejects"),
            "b.txt:1:target 2 edited once\nb.txt:1:target 2 edited twice\nmissing.txt:1:TARGET 3\n"
            "ro.txt:1:TARGET 4\n");
  EXPECT_EQ(ReadBytes(root / "ro.txt"), "target 4\n");

  // The causes mended: one edit of b.txt's line kept, missing.txt made,
  // ro.txt writable.
  const std::string rejects = ReadBytes(root / "rejects");
  WriteBytes(root / "rejects", rejects.substr(rejects.find("b.txt:1:target 2 edited twice")));
  WriteBytes(root / "missing.txt", "target 3\n");
  ASSERT_EQ(chmod((root / "ro.txt").c_str(), 0644), 0);
  const tool::Outcome again = RunCommand({TARNWICK_CLI, "apply", root / "rejects"}, root.path(), kCLocale);
  EXPECT_EQ(again.exit, 0) << again.err;
  EXPECT_EQ(Hex(ReadBytes(root / "b.txt")), Hex(Encode("target 2 edited twice\r\n二行目\r\n", "CP932")));
  EXPECT_EQ(ReadBytes(root / "missing.txt"), "TARGET 3\n");
  EXPECT_EQ(ReadBytes(root / "ro.txt"), "TARGET 4\n");
  EXPECT_EQ(ReadBytes(root / "a.txt"), "one\nTARGET 1\nthree\n");
}

// What apply cannot run with is refused before any file is written, with
// exit status 2 and a message that says why.
TEST(EditLoop, ApplyRefusesWhatItCannotReadBeforeWritingAnything) {
  const struct {
    const char* name;
    std::string results;
    std::vector<std::string> options;
    std::string said;
  } cases[] = {
      {"unknown format", "a.txt:1:A\n", {"--format=grep"}, "invalid argument 'grep' for '--format'"},
      {"paren or colon, no file to tell", "x(1): a:2:b\n", {}, "name the format with --format"},
      {"no original", "a.txt:1:A\n", {"--original=none.txt"}, "cannot read none.txt"},
      {"rejects into no folder", "a.txt:1:A\n", {"--rejects=no/such/folder"}, "cannot write the rejects file"},
  };
  for (const auto& c : cases) {
    TempDir root;
    WriteBytes(root / "a.txt", "a\n");
    WriteBytes(root / "results", c.results);
    std::vector<std::string> args = {TARNWICK_CLI, "apply"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("results");
    const tool::Outcome run = RunCommand(args, root.path(), kCLocale);
    EXPECT_EQ(run.exit, 2) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(ReadBytes(root / "a.txt"), "a\n") << c.name;
    EXPECT_EQ(ListDir(root.path()), "a.txt results") << c.name;
  }
}

// ------------------------------------------------------------ tarnwick edit

// Ten hits of "word" in four files of three kinds, and a file without a hit.
struct EditTree {
  TempDir root;
  std::string dir = root / "src";
  std::string editor = root / "editor.sh";
  EditTree() {
    fs::create_directories(dir + "/sub dir");
    WriteBytes(dir + "/a.txt", "word alpha\nnothing\nword bravo\nword charlie\n");
    WriteBytes(dir + "/sub dir/b.txt", Encode("word delta 日本\r\nword echo\r\nほか\r\n", "CP932"));
    WriteBytes(dir + "/c.txt", Encode("word foxtrot\nword golf 漢字\n", "EUC-JP"));
    WriteBytes(dir + "/d.txt", "word hotel\rword india\rword juliet\r");
    WriteBytes(dir + "/e.txt", "no hit here\n");
  }
  // The editor: a script given as $EDITOR with an argument of its own
  // before the results' path, which it finds as its last argument.
  std::vector<std::string> Env(const std::string& script) {
    WriteBytes(editor, "#!/bin/sh\nfor f; do :; done\n" + script);
    return {"EDITOR=sh " + editor + " --an-argument", "VISUAL=", "LC_ALL=C.UTF-8"};
  }
  std::map<std::string, FileState> States() {
    std::map<std::string, FileState> out;
    for (const char* f : {"a.txt", "sub dir/b.txt", "c.txt", "d.txt", "e.txt"}) out[f] = StateOf(dir + "/" + f);
    return out;
  }
};

TEST(EditCommand, ChangesExactlyTheEditedLinesAndLeavesOtherFilesAlone) {
  EditTree t;
  const auto before = t.States();
  // Three of the ten hits edited, in three files.
  tool::Pty run({TARNWICK_CLI, "edit", "word", "src"}, t.root.path(),
                t.Env("sed -i -e 's/word bravo/WORD BRAVO/' -e 's/word echo/単語 echo/' -e 's/word india/WORD india/' \"$f\"\n"));
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.Finish(), 0) << run.seen();
  EXPECT_NE(run.seen().find("3 lines changed, 7 unchanged, 0 not replaced; 3 files written, 1 unchanged, 0 failed"), std::string::npos) << run.seen();
  EXPECT_EQ(ReadBytes(t.dir + "/a.txt"), "word alpha\nnothing\nWORD BRAVO\nword charlie\n");
  EXPECT_EQ(Hex(ReadBytes(t.dir + "/sub dir/b.txt")), Hex(Encode("word delta 日本\r\n単語 echo\r\nほか\r\n", "CP932")));
  EXPECT_EQ(ReadBytes(t.dir + "/d.txt"), "word hotel\rWORD india\rword juliet\r");
  const auto after = t.States();
  ExpectSameFile(before.at("c.txt"), after.at("c.txt"), "c.txt has no edit");
  ExpectSameFile(before.at("e.txt"), after.at("e.txt"), "e.txt has no hit");
}

TEST(EditCommand, ALineChangedWhileTheEditorWasOpenIsRefused) {
  EditTree t;
  // While the results are being edited, someone else edits a.txt's line
  // and re-encodes c.txt to UTF-8 with the same text.
  const std::string c8 = "word foxtrot\nword golf 漢字\n";
  WriteBytes(t.root / "c8.txt", c8);
  tool::Pty run({TARNWICK_CLI, "edit", "word", "src"}, t.root.path(),
                t.Env("sed -i -e 's/word alpha/WORD ALPHA/' -e 's/word golf/WORD GOLF/' -e 's/word echo/WORD ECHO/' "
                      "\"$f\"\n"
                      "printf 'word alpha, by someone else\\nnothing\\nword bravo\\nword charlie\\n' > src/a.txt\n"
                      "cp c8.txt src/c.txt\n"
                      // What the editor was opened on, each time.
                      "cat \"$f\" >> opened.txt\n"));
  ASSERT_TRUE(run.started());
  const std::size_t asked = run.WaitFor("open the editor again on the 2 lines not replaced? [y/N] ");
  ASSERT_NE(asked, std::string::npos) << run.seen();
  // Again: their files are searched again, so the editor gets their lines as
  // they are now, with each edit on the line that still reads as the one it
  // was made of (c.txt's, re-encoded but the same text); a.txt's first line
  // was changed by the other hand and is offered as it now reads. The script
  // edits it again and the other hand writes the same bytes again.
  const std::string opened = ReadBytes(t.root / "opened.txt");
  run.Type("y\n");
  EXPECT_EQ(run.Finish(), 0) << run.seen();
  EXPECT_EQ(ReadBytes(t.root / "opened.txt").substr(opened.size()),
            "src/a.txt(1): WORD ALPHA, by someone else\nsrc/a.txt(3): word bravo\nsrc/a.txt(4): word charlie\n"
            "src/c.txt(1): word foxtrot\nsrc/c.txt(2): WORD GOLF 漢字\n")
      << "the script's edit of the lines offered (it logs them after its sed)";
  const std::string& seen = run.seen();
  EXPECT_NE(seen.find("1 line changed, 7 unchanged, 2 not replaced (2 changed since the search)"), std::string::npos) << seen;
  for (const std::string& ref : {t.dir + "/a.txt(1): WORD ALPHA", t.dir + "/c.txt(2): WORD GOLF 漢字"})
    EXPECT_NE(seen.find("◆ Not replaced: the file changed since the search\r\n" + ref), std::string::npos)
        << ref << "\n" << seen;
  EXPECT_NE(seen.find("2 lines changed, 3 unchanged, 0 not replaced", asked), std::string::npos) << seen;
  EXPECT_EQ(ReadBytes(t.dir + "/a.txt"), "WORD ALPHA, by someone else\nnothing\nword bravo\nword charlie\n");
  EXPECT_EQ(ReadBytes(t.dir + "/c.txt"), "word foxtrot\nWORD GOLF 漢字\n");
  EXPECT_EQ(Hex(ReadBytes(t.dir + "/sub dir/b.txt")), Hex(Encode("word delta 日本\r\nWORD ECHO\r\nほか\r\n", "CP932")));
}

TEST(EditCommand, DryRunAFailedEditorAndNoEditChangeNothing) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string script;
    std::string said;
  } cases[] = {
      {"dry run", {"edit", "--dry-run", "word", "src"}, "sed -i 's/word bravo/WORD BRAVO/' \"$f\"\n",
       "+WORD BRAVO"},
      {"editor fails", {"edit", "word", "src"}, "sed -i 's/word bravo/WORD BRAVO/' \"$f\"\nexit 3\n",
       "nothing changed"},
      {"nothing edited", {"edit", "word", "src"}, "true\n", "nothing changed"},
  };
  for (const auto& c : cases) {
    EditTree t;
    const auto before = t.States();
    std::vector<std::string> args = {TARNWICK_CLI};
    args.insert(args.end(), c.args.begin(), c.args.end());
    tool::Pty run(args, t.root.path(), t.Env(c.script));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.Finish(), 0) << c.name << "\n" << run.seen();
    EXPECT_NE(run.seen().find(c.said), std::string::npos) << c.name << "\n" << run.seen();
    const auto after = t.States();
    for (const auto& [file, state] : before) ExpectSameFile(state, after.at(file), std::string(c.name) + ": " + file);
  }
}

// An editor that is not there is not a success: edit exits 127, as a shell
// does for a command it cannot find, says which editor, and changes nothing.
TEST(EditCommand, AMissingEditorExits127) {
  EditTree t;
  const auto before = t.States();
  const tool::Outcome run = RunCommand({TARNWICK_CLI, "edit", "word", "src"}, t.root.path(),
                                       {"VISUAL=/nonexistent/tarnwick-editor --wait", "EDITOR="});
  EXPECT_EQ(run.exit, 127) << run.err;
  EXPECT_NE(run.err.find("the editor '/nonexistent/tarnwick-editor --wait' was not found"), std::string::npos)
      << run.err;
  const auto after = t.States();
  for (const auto& [file, state] : before) ExpectSameFile(state, after.at(file), file);
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
