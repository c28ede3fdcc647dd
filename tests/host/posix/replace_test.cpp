// tarnwick replace as a user runs it: a tree of every charset kind and line
// end replaced as Python's codecs and re.sub would (the unmatched bytes kept
// where those cannot give them back), lines refused whole, usage errors
// before anything is written, the questions of -p, the guard against a file
// changed since the search, the dry run, the rejects and the undo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "tool_run.h"

namespace tarnwick::testing {
namespace {

using tool::Outcome;
using tool::RunCommand;

Outcome Replace(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {TARNWICK_CLI, "replace"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, cwd, {"LC_ALL=C.UTF-8"});
}

const std::string kReference = TARNWICK_SOURCE_DIR "/tests/host/posix/replace_reference.py";

TEST(ReplaceCommand, MixedTreeEqualsThePythonReference) {
  struct Case {
    const char* pattern;
    const char* replacement;
    const char* python;  // the replacement in re.sub's syntax
    const char* said;
  } cases[] = {
      // ASCII matches, some lines with several, next to kana and kanji.
      {"fo(o+)", "<$1>", "<\\1>", "320 lines changed, 0 unchanged, 0 not replaced; 80 files written, 0 unchanged, 0 failed"},
      // Every kanji: matches inside ISO-2022-JP's kanji runs and UTF-7's
      // base64 runs, next to CP932's duplicate codes.
      {"[一-龯]", "X", "X", "256 lines changed, 0 unchanged, 0 not replaced; 80 files written, 0 unchanged, 0 failed"},
  };
  for (const Case& c : cases) {
    TempDir root;
    ASSERT_EQ(RunCommand({"python3", kReference, "make", root.path()}, "").exit, 0);
    // Every kind is there as meant (CP932's IBM codes are also EUC-JP
    // pairs: those files are named by a hint).
    const Outcome kinds = RunCommand({"sh", "-c", std::string(TARNWICK_CLI) +
                                                      " detect -E 'cp932-dup-*=cp932' * | cut -d' ' -f2 | sort | "
                                                      "uniq -c | tr -s ' ' | tr '\\n' ,"},
                                     root / "tree");
    EXPECT_EQ(kinds.out,
              " 8 KC_EUC, 8 KC_JIS, 16 KC_SJIS, 8 KC_UTF16BE, 8 KC_UTF16LE, 8 KC_UTF16LE_NOBOM, 8 KC_UTF7, 8 KC_UTF8, "
              "8 KC_UTF8N,")
        << kinds.err;
    const Outcome run =
        Replace({"--no-journal", "-E", "cp932-dup-*=cp932", c.pattern, c.replacement}, root / "tree");
    EXPECT_EQ(run.exit, 0) << c.pattern << "\n" << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    const Outcome checked = RunCommand({"python3", kReference, "check", root.path(), c.pattern, c.python}, "");
    EXPECT_EQ(checked.exit, 0) << c.pattern << "\n" << checked.out << checked.err;
  }
}

TEST(ReplaceCommand, UsageErrorsWriteNothing) {
  TempDir dir;
  WriteBytes(dir / "a.txt", "foo\n");
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"foo\\nbar", "x"}, "can match a line end"},
      {{"-F", "foo\nbar", "x"}, "can match a line end"},
      {{"foo", "$"}, "without a group after it"},
      {{"(f)oo", "$2"}, "a group the pattern does not have: $2"},
      {{"foo", "${name}"}, "a group the pattern does not have: ${name}"},
      {{"foo"}, "missing REPLACEMENT operand"},
      {{"(foo", "x"}, "invalid pattern"},
      {{"-p", "foo", "x"}, "--interactive asks on a terminal"},
      {{"-v", "foo", "x"}, "invalid option"},
  };
  for (const Case& c : cases) {
    const Outcome o = Replace(c.args, dir.path());
    EXPECT_EQ(o.exit, 2) << c.said << "\n" << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    EXPECT_EQ(ReadBytes(dir / "a.txt"), "foo\n") << c.said;
  }
}

// A match the charset cannot take leaves its whole line, names the match,
// and goes to the rejects as apply takes it; the other lines and files are
// replaced.
TEST(ReplaceCommand, ALineWithAMatchTheCharsetLacksIsLeftWhole) {
  TempDir dir;
  WriteBytes(dir / "s.txt", Encode("日本 cafe と cafe\r\nほか cafe\r\n", "CP932"));
  WriteBytes(dir / "u.txt", "cafe\n");
  const Outcome o = Replace({"--no-journal", "--rejects=rejects.txt", "-g", "*.txt", "-g", "!rejects.txt", "cafe",
                             "café"},
                            dir.path());
  EXPECT_EQ(o.exit, 1) << o.err;
  EXPECT_EQ(Hex(ReadBytes(dir / "s.txt")), Hex(Encode("日本 cafe と cafe\r\nほか cafe\r\n", "CP932")));
  EXPECT_EQ(ReadBytes(dir / "u.txt"), "café\n");
  EXPECT_NE(o.err.find("s.txt(1): café"), std::string::npos) << o.err;
  EXPECT_EQ(ReadBytes(dir / "rejects.txt"), "s.txt(1): 日本 café と café\ns.txt(2): ほか café\n");
}

// The pattern chose the lines: a long one is replaced without a question
// unless the user says otherwise.
TEST(ReplaceCommand, LongLinesAreReplacedUnlessSkipped) {
  TempDir dir;
  const std::string longLine = std::string(3000, 'x') + " foo\n";
  for (const char* policy : {"", "--long-lines=skip"}) {
    WriteBytes(dir / "l.txt", longLine + "foo\n");
    std::vector<std::string> args = {"--no-journal", "foo", "bar"};
    if (*policy) args.insert(args.begin(), policy);
    const Outcome o = Replace(args, dir.path());
    const bool skipped = *policy != 0;
    EXPECT_EQ(o.exit, skipped ? 1 : 0) << o.err;
    EXPECT_EQ(ReadBytes(dir / "l.txt"), (skipped ? longLine : std::string(3000, 'x') + " bar\n") + "bar\n") << policy;
  }
}

TEST(ReplaceCommand, DryRunShowsTheDiffAndUndoTakesTheRunBack) {
  TempDir dir;
  const std::string original = Encode("ｆｏｏ は foo\nfoo\n", "EUC-JP");
  WriteBytes(dir / "e.txt", original);
  const Outcome dry = Replace({"--dry-run", "foo", "bar"}, dir.path());
  EXPECT_EQ(dry.exit, 0) << dry.err;
  EXPECT_NE(dry.out.find("+ｆｏｏ は bar"), std::string::npos) << dry.out;
  EXPECT_EQ(ReadBytes(dir / "e.txt"), original);

  const std::string journal = dir / "journal";
  const Outcome run = Replace({"--journal=" + journal, "foo", "bar"}, dir.path());
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(Hex(ReadBytes(dir / "e.txt")), Hex(Encode("ｆｏｏ は bar\nbar\n", "EUC-JP")));
  const Outcome undo = RunCommand({TARNWICK_CLI, "undo", "--journal=" + journal}, dir.path());
  EXPECT_EQ(undo.exit, 0) << undo.err;
  EXPECT_EQ(ReadBytes(dir / "e.txt"), original);
}

// The questions: yes, no, an edit in the editor, all of a file, quit; and a
// line changed on the disk while the question was open is left alone.
TEST(ReplaceCommand, InteractiveAsksPerLineAndGuardsTheFile) {
  TempDir dir;
  WriteBytes(dir / "a.txt", "foo 1\nfoo 2\nfoo 3\nfoo 4\n");
  WriteBytes(dir / "b.txt", "foo 5\nfoo 6\n");
  WriteBytes(dir / "c.txt", "foo 7\nfoo 8\n");
  WriteBytes(dir / "editor.sh", "sed -i 's/bar 3/BAR three/' \"$1\"\n");
  tool::Pty run({TARNWICK_CLI, "replace", "--no-journal", "-p", "-g", "*.txt", "foo", "bar"}, dir.path(),
                {"EDITOR=sh " + (dir / "editor.sh"), "VISUAL=", "LC_ALL=C.UTF-8"});
  ASSERT_TRUE(run.started());
  std::size_t at = 0;
  auto answer = [&](const std::string& line, const char* key) {
    at = run.WaitFor(line, at);
    ASSERT_NE(at, std::string::npos) << run.seen();
    at = run.WaitFor("[q]uit: ", at);
    ASSERT_NE(at, std::string::npos) << run.seen();
    run.Type(key);
  };
  answer("a.txt(1):", "y\n");
  answer("a.txt(2):", "n\n");
  answer("a.txt(3):", "e\n");
  answer("+BAR three", "y\n");
  answer("a.txt(4):", "y\n");
  // Changed on the disk while asked: refused when the run comes to it.
  WriteBytes(dir / "a.txt", "foo 1\nfoo 2\nfoo 3\nfoo 4, edited\n");
  answer("b.txt(1):", "a\n");
  answer("c.txt(1):", "q\n");
  // The run's end names the lines not replaced and asks nothing.
  EXPECT_EQ(run.Finish(), 1) << run.seen();
  EXPECT_EQ(run.seen().find("[y/N]", at), std::string::npos) << run.seen();
  EXPECT_EQ(ReadBytes(dir / "b.txt"), "bar 5\nbar 6\n");
  EXPECT_EQ(ReadBytes(dir / "c.txt"), "foo 7\nfoo 8\n");
  // a.txt's lines 1 and 3 still read as searched: the document is written
  // with them; line 4 no longer does.
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "bar 1\nfoo 2\nBAR three\nfoo 4, edited\n");
  EXPECT_NE(run.seen().find("◆ Not replaced: the file changed since the search"), std::string::npos) << run.seen();
  EXPECT_NE(run.seen().find("a.txt(4): bar 4"), std::string::npos) << run.seen();
}

}  // namespace
}  // namespace tarnwick::testing
