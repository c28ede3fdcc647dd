// End-to-end tests of `tarnwick grep`: the built binary on a tree with a file
// of every kind, line ends of every sort, a binary and an unreadable file,
// git's ignore rules, a hidden folder, a symbolic link and awkward names.
// Output and exit status are checked exactly; colour on a pseudo-terminal;
// and the results, handed to `tarnwick apply`, change no byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <git2.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

using tool::Outcome;

// The tool in its own session with no terminal; stdout and stderr to files.
Outcome Tool(const std::vector<std::string>& args, const std::string& cwd, const std::string& stdinPath = "/dev/null") {
  // No shell stands between: each argument reaches the tool as one string, so patterns such as "("
  // and "^$" and paths with spaces need no quoting.
  std::vector<std::string> full{TARNWICK_CLI};
  full.insert(full.end(), args.begin(), args.end());
  tool::RunOptions options;
  options.cwd = cwd;
  options.stdinPath = stdinPath;
  return tool::RunCommand(full, options);
}

// The tool with a pseudo-terminal as stdout (stderr too); what it showed.
Outcome OnTerminal(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> full{TARNWICK_CLI};
  full.insert(full.end(), args.begin(), args.end());
  tool::Pty terminal(full, cwd, {"TERM=xterm"}, /*inputFromTerminal=*/false);
  Outcome run;
  // What goes back here has no output, so it is the caller's comparison of the text that fails.
  if (!terminal.started()) return run;
  run.exit = terminal.Finish();
  run.out = terminal.seen();
  // The terminal turns each LF into CR LF.
  for (std::size_t at; (at = run.out.find("\r\n")) != std::string::npos;) run.out.erase(at, 1);
  return run;
}

// Makes the parent folders first, so a test can name "sub/x" without preparing "sub"; folders
// already there are no error.
void Put(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  WriteBytes(path, bytes);
}

// Neither helper adds a byte order mark. Callers put it in front themselves, and may join several
// encoded pieces into one file with raw bytes between them.
std::string Le(const std::string& utf8) { return Encode(utf8, "UTF-16LE"); }
std::string Be(const std::string& utf8) { return Encode(utf8, "UTF-16BE"); }

// The tree: "検索語" on known lines of a file of every kind.
class GrepTree : public ::testing::Test {
 protected:
  // Runs anew for each test, so a test may add files or change them. The names, texts and line
  // numbers here are repeated in kEveryKind and in the case tables; a change here has to be
  // carried there.
  void SetUp() override {
    const std::string t = tree_.path();
    git_libgit2_init();
    git_repository* repo = nullptr;
    ASSERT_EQ(git_repository_init(&repo, t.c_str(), 0), 0);
    git_repository_free(repo);
    git_libgit2_shutdown();
    Put(t + "/.gitignore", "ignored.txt\n");
    Put(t + "/sub/.ignore", "also-ignored.txt\n");
    // Files the walk must pass over hold the word too, so one wrongly taken in shows up as an
    // extra line of output.
    Put(t + "/sub/also-ignored.txt", "検索語\n");
    Put(t + "/sub/kept.txt", "検索語 in sub\n");
    Put(t + "/ignored.txt", "検索語\n");
    Put(t + "/.hidden/h.txt", "検索語 hidden\n");
    Put(t + "/sjis.txt", Encode("一行目の文章です\r\nここに検索語がある\r\n三行目の文章です\r\n", "CP932"));
    // Line ends CR LF, CR, LF, CR: five lines to apply, three LF lines.
    Put(t + "/mixed-eol.txt",
        Encode("最初の行です\r\n二番目の行\r三番目に検索語\n四番目の行\r検索語で終わる行", "CP932"));
    Put(t + "/euc.txt", Encode("日本語の文書です\n検索語を含む行\n", "EUC-JP"));
    Put(t + "/jis.txt", Encode("日本語の文書です\n", "ISO-2022-JP") + Encode("JISの検索語\n", "ISO-2022-JP"));
    Put(t + "/utf8.txt", "ユーティーエフ８\n検索語 ＵＴＦ８\n");
    Put(t + "/bom.txt", "\xEF\xBB\xBF" "署名付き\r\n署名と検索語\r\n");
    Put(t + "/cr-only.txt", "行末がCRだけ\r検索語その一\r検索語その二\r");
    Put(t + "/utf16le.txt", "\xFF\xFE" + Le("リトルエンディアン\r\n検索語の行\r\n"));
    Put(t + "/utf16be.txt", Be("印のないビッグエンディアンの文書です\n検索語のある二行目です\n"));
    Put(t + "/utf7.txt", "+MEIwRDBG-\r\n+aRx9Ioqe-\r\n");
    // The s suffix keeps the zero bytes: as a plain C string the literal would end at its first
    // byte and the file would be empty, not binary.
    Put(t + "/binary.bin", "\x00\x00\x00\x01検索語\x00\xFF"s);
    Put(t + "/unreadable.txt", "検索語\n");
    // The mode goes only after the content is written. Root can open such a file all the same, so
    // the "Permission denied" expected below needs an ordinary user.
    chmod((t + "/unreadable.txt").c_str(), 0);
    Put(t + "/dir with space/資料 (1).txt", "資料の検索語\n");
    // Lies beside the tree, not in it: for a tree /tmp/x the path /tmp/x/../x-outside.txt is
    // /tmp/x-outside.txt, the same file that outside_ names. Only the link leads to it from
    // within.
    Put(tree_ / "../" + fs::path(t).filename().string() + "-outside.txt", "検索語 outside\n");
    outside_ = t + "-outside.txt";
    symlink(outside_.c_str(), (t + "/link.txt").c_str());
  }
  // The file is a sibling of tree_, so removing the tree would not take it along.
  void TearDown() override { fs::remove(outside_); }

  TempDir tree_;
  std::string outside_;
};

const char kEveryKind[] =
    "bom.txt(2): 署名と検索語\n"
    "cr-only.txt(2): 検索語その一\n"
    "cr-only.txt(3): 検索語その二\n"
    "dir with space/資料 (1).txt(1): 資料の検索語\n"
    "euc.txt(2): 検索語を含む行\n"
    "jis.txt(2): JISの検索語\n"
    "mixed-eol.txt(3): 三番目に検索語\n"
    "mixed-eol.txt(5): 検索語で終わる行\n"
    "sjis.txt(2): ここに検索語がある\n"
    "sub/kept.txt(1): 検索語 in sub\n"
    "utf16be.txt(2): 検索語のある二行目です\n"
    "utf16le.txt(2): 検索語の行\n"
    "utf7.txt(2): 検索語\n"
    "utf8.txt(2): 検索語 ＵＴＦ８\n";

TEST_F(GrepTree, FindsEveryKindInPathOrderAndNamesWhatItCannotShow) {
  const Outcome run = Tool({"grep", "検索語"}, tree_.path());
  EXPECT_EQ(run.out, kEveryKind);
  EXPECT_EQ(run.err, "tarnwick grep: unreadable.txt: Permission denied\n");
  // Hits were printed, yet the one file that could not be opened decides the status: 2, not 0. The
  // binary file and the ignored ones do not count as errors.
  EXPECT_EQ(run.exit, 2);
}

TEST_F(GrepTree, WhatTheWalkSkipsAndTheOptionsThatTakeItIn) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exit;
  };
  // Each row holds what follows the pattern. A path given as "." puts "./" before the names, and
  // named files come out in the order given, not sorted. The status is 0 with a hit, 1 without,
  // and 2 after an error even when there were hits.
  const std::vector<Case> cases = {
      // Named files are searched whatever the rules say; binary files are
      // skipped, named with --verbose.
      {{"ignored.txt", ".hidden/h.txt"}, "ignored.txt(1): 検索語\n.hidden/h.txt(1): 検索語 hidden\n", "", 0},
      {{"--verbose", "binary.bin", "utf8.txt"}, "utf8.txt(2): 検索語 ＵＴＦ８\n",
       "tarnwick grep: binary.bin: binary (KC_DATA), skipped\n", 0},
      {{"binary.bin"}, "", "", 1},
      {{"--hidden", "-g", "h.txt", "."},
       "./.hidden/h.txt(1): 検索語 hidden\n", "", 0},
      {{"--no-ignore", "-g", "*ignored.txt", "."},
       "./ignored.txt(1): 検索語\n./sub/also-ignored.txt(1): 検索語\n", "", 0},
      {{"-L", "-g", "link.txt", "."}, "./link.txt(1): 検索語 outside\n", "", 0},
      {{"-g", "link.txt", "."}, "", "", 1},
      {{"-g", "sub/*", "."}, "./sub/kept.txt(1): 検索語 in sub\n", "", 0},
      {{"no-such-file", "utf8.txt"}, "utf8.txt(2): 検索語 ＵＴＦ８\n",
       "tarnwick grep: no-such-file: No such file or directory\n", 2},
      {{"--format=colon", "dir with space"}, "dir with space/資料 (1).txt:1:資料の検索語\n", "", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"grep", "検索語"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Tool(args, tree_.path());
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
    EXPECT_EQ(run.exit, c.exit) << c.args[0];
  }
}

TEST_F(GrepTree, MatchingOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit;
  };
  // The pattern is part of the row here, since -e takes its place. With -w, 検索 finds nothing
  // because 語 follows it directly, while 検索語 ends at a space. With -F the brackets in その[一] are
  // plain characters; without it they are a set that matches 一.
  const std::vector<Case> cases = {
      {{"-c", "検索語", "cr-only.txt", "sjis.txt", "euc.txt"}, "cr-only.txt:2\nsjis.txt:1\neuc.txt:1\n", 0},
      {{"-l", "検索語", "cr-only.txt", "sjis.txt", "utf8.txt"}, "cr-only.txt\nsjis.txt\nutf8.txt\n", 0},
      {{"-v", "検索語", "sjis.txt", "bom.txt"},
       "sjis.txt(1): 一行目の文章です\nsjis.txt(3): 三行目の文章です\nbom.txt(1): 署名付き\n", 0},
      {{"-m", "1", "検索語", "cr-only.txt"}, "cr-only.txt(2): 検索語その一\n", 0},
      {{"-e", "署名付き", "-e", "ここに", "sjis.txt", "bom.txt"}, "sjis.txt(2): ここに検索語がある\nbom.txt(1): 署名付き\n", 0},
      {{"-i", "ｕｔｆ８", "utf8.txt"}, "utf8.txt(2): 検索語 ＵＴＦ８\n", 0},
      {{"-w", "検索", "utf8.txt"}, "", 1},
      {{"-w", "検索語", "utf8.txt"}, "utf8.txt(2): 検索語 ＵＴＦ８\n", 0},
      {{"-F", "その[一]", "cr-only.txt"}, "", 1},
      {{"その[一]", "cr-only.txt"}, "cr-only.txt(2): 検索語その一\n", 0},
      // Nothing follows the last line end: no line there to match.
      {{"^$", "sjis.txt"}, "", 1},
      {{"存在しない", "sjis.txt"}, "", 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"grep"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Tool(args, tree_.path());
    EXPECT_EQ(run.out, c.out) << c.args[0] << " " << c.args[1];
    // Finding nothing is not an error: rows with status 1 must leave stderr empty as well.
    EXPECT_EQ(run.err, "") << c.args[0];
    EXPECT_EQ(run.exit, c.exit) << c.args[0] << " " << c.args[1];
  }
}

TEST_F(GrepTree, UsageErrorsExitTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"grep"}, {"grep", "("}, {"grep", "--format=json", "x"}, {"grep", "-m", "x", "y"},
        {"grep", "--no-such-option", "x"}}) {
    const Outcome run = Tool(args, tree_.path());
    EXPECT_EQ(run.exit, 2) << args.back();
    EXPECT_EQ(run.out, "");
    // One line naming the problem, then the hint, as every command does.
    const std::string hint = "Try 'tarnwick --help' for more information.\n";
    EXPECT_TRUE(run.err.starts_with("tarnwick: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with(hint)) << run.err;
    // Two line feeds in all: the hint takes one, which leaves exactly one line for the problem.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  }
}

// Colon and vimgrep number lines by LF alone, as grep tools do: a lone CR
// ends no line there, and the file's lines that share an LF line are named.
TEST_F(GrepTree, ColonAndVimgrepNumberByLineFeeds) {
  const Outcome colon = Tool({"grep", "--format=colon", "検索語", "mixed-eol.txt", "cr-only.txt", "sjis.txt"},
                         tree_.path());
  EXPECT_EQ(colon.out,
            "mixed-eol.txt:2:三番目に検索語\n"
            "mixed-eol.txt:3:検索語で終わる行\n"
            "cr-only.txt:1:検索語その一\n"
            "cr-only.txt:1:検索語その二\n"
            "sjis.txt:2:ここに検索語がある\n");
  const std::string warning = ": has lines ending in CR alone; this format numbers LF lines, which hold several of "
                              "them (use --format=paren to edit them)\n";
  // One warning for each file with lone CRs, however many hits it has, and none for sjis.txt.
  EXPECT_EQ(colon.err, "tarnwick grep: mixed-eol.txt" + warning + "tarnwick grep: cr-only.txt" + warning);
  const Outcome vim = Tool({"grep", "--format=vimgrep", "語", "utf8.txt", "utf16le.txt"}, tree_.path());
  // The column counts bytes of the UTF-8 text printed, from 1: 検 and 索 take three each, so 語
  // starts at 7. In the UTF-16 file's own bytes it would be 5.
  EXPECT_EQ(vim.out, "utf8.txt:2:7:検索語 ＵＴＦ８\nutf16le.txt:2:7:検索語の行\n");
  const Outcome twice = Tool({"grep", "--format=vimgrep", "検索語", "cr-only.txt"}, tree_.path());
  // The column starts again after a lone CR though the line number does not, so both hits are at
  // 1:1.
  EXPECT_EQ(twice.out, "cr-only.txt:1:1:検索語その一\ncr-only.txt:1:1:検索語その二\n");
}

TEST_F(GrepTree, LinesThatCannotBeShownAreNamedNeverPrinted) {
  const std::string t = tree_.path();
  // A zero unit in UTF-16LE; an unpaired surrogate in UTF-16BE.
  Put(t + "/zero.txt", "\xFF\xFE" + Le("検索語その一\r\n") + Le("検索語") + "\0\0"s + Le("その二\r\n"));
  // The unit D801 needs a low surrogate after it, but 検 follows. The good line before it must
  // still be found.
  Put(t + "/surrogate.txt", "\xFE\xFF" + Be("検索語一\n") + "\xD8\x01"s + Be("検索語二\n"));
  const Outcome run = Tool({"grep", "検索語", "zero.txt", "surrogate.txt"}, t);
  EXPECT_EQ(run.out, "zero.txt(1): 検索語その一\nsurrogate.txt(1): 検索語一\n");
  EXPECT_EQ(run.err,
            "tarnwick grep: zero.txt(2): holds U+0000; not searched\n"
            "tarnwick grep: surrogate.txt(2): cannot be decoded as KC_UTF16BE; not searched\n");
  // A line that cannot be searched is reported but does not raise the status, unlike a file that
  // cannot be opened.
  EXPECT_EQ(run.exit, 0);
}

TEST_F(GrepTree, ColourOnlyOnATerminalOrWhenAskedFor) {
  const std::string coloured = "\x1b[35mutf8.txt\x1b[0m(\x1b[32m2\x1b[0m): \x1b[1;31m検索語\x1b[0m ＵＴＦ８\n";
  const Outcome terminal = OnTerminal({"grep", "検索語", "utf8.txt"}, tree_.path());
  // The terminal takes stderr too, so this equality also shows that nothing was written there.
  EXPECT_EQ(terminal.out, coloured);
  EXPECT_EQ(terminal.exit, 0);
  EXPECT_EQ(OnTerminal({"grep", "--color=never", "検索語", "utf8.txt"}, tree_.path()).out,
            "utf8.txt(2): 検索語 ＵＴＦ８\n");
  EXPECT_EQ(Tool({"grep", "検索語", "utf8.txt"}, tree_.path()).out, "utf8.txt(2): 検索語 ＵＴＦ８\n");
  EXPECT_EQ(Tool({"grep", "--color=always", "検索語", "utf8.txt"}, tree_.path()).out, coloured);
}

// Every byte of every file after `tarnwick grep P | tarnwick apply`.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // is_regular_file() follows links, so links have to be ruled out separately.
    if (e.is_regular_file() && !e.is_symlink() && e.path().string().find("/.git/") == std::string::npos) {
      struct stat st;
      // A file with no read permission for anyone, as unreadable.txt, cannot be compared and is
      // left out.
      if (stat(e.path().c_str(), &st) == 0 && (st.st_mode & 0444) == 0) continue;
      files[e.path().string()] = ReadBytes(e.path().string());
    }
  }
  return files;
}

void ExpectIdentity(const std::string& dir, const std::string& pattern, std::size_t minimumLines) {
  const auto before = Snapshot(dir);
  // The results go to a folder of their own; inside dir they would be a new file in the second
  // snapshot.
  TempDir io;
  // The status is not checked, because in GrepTree the unreadable file makes it 2. Both commands
  // run in dir, as the printed paths are relative to it.
  const Outcome grep = Tool({"grep", pattern}, dir);
  WriteBytes(io / "results", grep.out);
  std::size_t lines = 0;
  for (char c : grep.out) lines += c == '\n';
  // Without a minimum, a grep that printed nothing would pass, as apply would have nothing to
  // change.
  EXPECT_GE(lines, minimumLines);
  const Outcome apply = Tool({"apply", io / "results"}, dir);
  EXPECT_EQ(apply.exit, 0) << apply.err;
  EXPECT_EQ(Snapshot(dir), before) << pattern;
}

TEST_F(GrepTree, ItsResultsWrittenBackChangeNoByte) {
  // The empty pattern selects every line; the files in kEveryKind have 27 together, and 14 with
  // the word, so both minimums leave a little room.
  ExpectIdentity(tree_.path(), "", 25);
  ExpectIdentity(tree_.path(), "検索語", 13);
}

TEST(GrepExamples, ResultsWrittenBackChangeNoByte) {
  TempDir copy;
  // apply writes to the files it is given, so it works on a copy and the source tree stays as it
  // is.
  fs::copy(TARNWICK_SOURCE_DIR "/examples", copy.path(), fs::copy_options::recursive);
  ExpectIdentity(copy.path(), "", 100);
  ExpectIdentity(copy.path(), "システム", 10);
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
