// What apply draws on a terminal keeps to the terminal's width: the
// progress line redraws one row in place (never wider than the screen,
// Japanese names counted in display columns), says "would" in a dry run,
// and is not drawn at all when standard output goes to a pager's pipe.
#include <gtest/gtest.h>

#include "host/posix/display_width.h"
#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

// Each redraw of the progress line: what follows "\r\x1b[K" up to the next
// carriage return or line feed.
std::vector<std::string> ProgressDraws(const std::string& seen) {
  std::vector<std::string> out;
  const std::string start = "\r\x1b[K";
  for (std::size_t at = seen.find(start); at != std::string::npos; at = seen.find(start, at + 1)) {
    const std::size_t from = at + start.size();
    const std::size_t end = seen.find_first_of("\r\n", from);
    const std::string draw = seen.substr(from, end - from);
    // The line cleared before the messages and counters that end the run.
    if (!draw.empty() && !draw.starts_with("tarnwick: ")) out.push_back(draw);
  }
  return out;
}

// Enough files that the progress line is drawn many times, with long names
// of wide characters.
void MakeRun(TempDir& base, int files) {
  std::string results;
  for (int i = 0; i < files; ++i) {
    const std::string name = "とても長い日本語のファイル名でございます" + std::to_string(i) + ".txt";
    WriteBytes(base / name, "one\n");
    results += name + "(1): ONE\n";
  }
  WriteBytes(base / "results.txt", results);
}

TEST(TerminalWidth, TheProgressLineFitsTheScreenAndSaysWouldInADryRun) {
  TempDir base;
  MakeRun(base, 1500);
  for (const bool dryRun : {false, true}) {
    for (const unsigned short columns : {static_cast<unsigned short>(40), static_cast<unsigned short>(80)}) {
      std::vector<std::string> args = {TARNWICK_CLI, "apply", "--no-journal", "results.txt"};
      if (dryRun) args.insert(args.begin() + 2, "--dry-run");
      // The diffs of a dry run go elsewhere: what the terminal shows is the progress.
      if (dryRun) args = {"sh", "-c", "\"$0\" apply --dry-run --no-journal results.txt > diff.out", TARNWICK_CLI};
      tool::Pty run(args, base.path(), {}, true, columns);
      ASSERT_TRUE(run.started());
      run.Finish();
      const std::vector<std::string> draws = ProgressDraws(run.seen());
      ASSERT_FALSE(draws.empty()) << run.seen().substr(0, 400);
      for (const std::string& draw : draws) {
        EXPECT_LT(DisplayWidth(draw), columns) << columns << " columns: " << draw;
      }
      // At 80 columns the counters show whole, and the name of the file in
      // hand (the run that writes is long enough to be drawn with one).
      if (columns == 80) {
        bool named = false, would = false;
        for (const std::string& draw : draws) {
          named = named || draw.find(".txt  lines ") != std::string::npos;
          would = would || draw.find("would write") != std::string::npos;
        }
        if (!dryRun) {
          EXPECT_TRUE(named) << draws.front();
        }
        EXPECT_EQ(would, dryRun) << draws.front();
      }
      for (int i = 0; i < 1500; ++i) {
        const std::string name = "とても長い日本語のファイル名でございます" + std::to_string(i) + ".txt";
        WriteBytes(base / name, "one\n");
      }
    }
  }
}

// `apply --dry-run | less -R`: the pager owns the screen; no progress line
// is drawn into it.
TEST(TerminalWidth, NoProgressLineWhenOutputGoesToAPipe) {
  TempDir base;
  MakeRun(base, 2000);
  tool::Pty run({"sh", "-c", "\"$0\" apply --dry-run --no-journal results.txt | cat > diff.out", TARNWICK_CLI},
                base.path(), {}, true, 80);
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.Finish(), 0) << run.seen();
  EXPECT_EQ(run.seen().find("\x1b[K"), std::string::npos) << run.seen().substr(0, 400);
  EXPECT_NE(ReadBytes(base / "diff.out").find("+ONE"), std::string::npos);
}

// The long-line question shows where the two lines differ: the differing
// span marked, with what is around it, cut to the terminal's width in
// display columns (Japanese text takes two a character); `w` shows both
// lines whole as a diff.
TEST(TerminalWidth, TheLongLineQuestionShowsTheChangeWithinTheWidth) {
  TempDir base;
  std::string head, tail;
  for (int i = 0; i < 400; ++i) head += "前の文";
  for (int i = 0; i < 400; ++i) tail += "後の文";
  WriteBytes(base / "f.txt", head + "旧い言葉" + tail + "\n");
  WriteBytes(base / "results.txt", "f.txt(1): " + head + "新しい言葉" + tail + "\n");
  tool::Pty run({TARNWICK_CLI, "apply", "--no-journal", "results.txt"}, base.path(), {"TERM=dumb"}, true, 60);
  ASSERT_TRUE(run.started());
  std::size_t asked = run.WaitFor("not to be asked again: ");
  ASSERT_NE(asked, std::string::npos) << run.seen();
  run.Type("w\n");
  asked = run.WaitFor("not to be asked again: ", asked);
  ASSERT_NE(asked, std::string::npos) << run.seen();
  run.Type("s\n");
  EXPECT_EQ(run.Finish(), 1) << run.seen();
  const std::string& seen = run.seen();
  for (const char* label : {"  present:  ", "  proposed: "}) {
    const std::size_t at = seen.find(label);
    ASSERT_NE(at, std::string::npos) << seen;
    const std::string line = seen.substr(at, seen.find("\r\n", at) - at);
    EXPECT_LT(DisplayWidth(line), 60u) << line;
    EXPECT_NE(line.find("前の文"), std::string::npos) << line;  // context before
    EXPECT_NE(line.find("い言葉後"), std::string::npos) << line;  // and after
    EXPECT_TRUE(line.find("[-旧-]") != std::string::npos || line.find("{+新し+}") != std::string::npos) << line;
  }
  EXPECT_NE(seen.find("  - " + head + "[-旧-]い言葉" + tail + "\r\n"), std::string::npos);
  EXPECT_NE(seen.find("  + " + head + "{+新し+}い言葉" + tail + "\r\n"), std::string::npos);
}

// apply and edit colour their dry run's diffs as --color says (auto: only
// on a terminal), as grep does.
TEST(TerminalWidth, TheDiffsAreColouredAsColorSays) {
  TempDir base;
  WriteBytes(base / "a.txt", "one\nword two\n");
  WriteBytes(base / "results.txt", "a.txt(1): ONE\n");
  const struct {
    std::vector<std::string> args;
    bool coloured;
  } cases[] = {
      {{"apply", "--dry-run", "results.txt"}, false},
      {{"apply", "--dry-run", "--color", "results.txt"}, false},  // auto, and no terminal
      {{"apply", "--dry-run", "--color=always", "results.txt"}, true},
      {{"apply", "--dry-run", "--colour=never", "results.txt"}, false},
      {{"edit", "--dry-run", "--color=always", "word"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {TARNWICK_CLI};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const tool::Outcome run = tool::RunCommand(args, base.path(), {"VISUAL=sed -i s/two/TWO/", "EDITOR="});
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_NE(run.out.find("+"), std::string::npos) << joined << run.err;
    EXPECT_EQ(run.out.find("\x1b[") != std::string::npos, c.coloured) << joined << "\n" << run.out;
  }
  EXPECT_EQ(tool::RunCommand({TARNWICK_CLI, "apply", "--color=sometimes", "results.txt"}, base.path()).exit, 2);
}

TEST(DisplayWidth, WideCharactersTakeTwoColumnsAndCutsFit) {
  const struct {
    std::string text;
    std::size_t width;
    std::size_t cut;
    std::string head, tail;
  } cases[] = {
      {"abc", 3, 3, "abc", "abc"},
      {"日本語", 6, 5, "日本…", "…本語"},
      {"日本語", 6, 4, "日…", "…語"},
      {"ｶﾅ", 2, 2, "ｶﾅ", "ｶﾅ"},                    // halfwidth katakana: one column each
      {"e\xCC\x81tude", 5, 5, "e\xCC\x81tude", "e\xCC\x81tude"},  // a combining acute takes none
      {"😀x", 3, 2, "…", "…x"},
      {"a\tb", 10, 9, "a…", "…b"},  // a tab may take up to eight
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
    EXPECT_EQ(FitHead(c.text, c.cut), c.head) << c.text;
    EXPECT_EQ(FitTail(c.text, c.cut), c.tail) << c.text;
    EXPECT_LE(DisplayWidth(FitHead(c.text, c.cut)), c.cut) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
