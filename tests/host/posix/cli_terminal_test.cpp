// tarnwick apply on a pseudo-terminal, so that Ctrl-C and the long-line
// question go through a real tty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/posix/cli_support.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;
using namespace cli;

// ------------------------------------------------------------ on a terminal

TEST(CliTerminal, CtrlCCancelsAfterTheLineInHandAndDropsThatFile) {
  TempDir base;
  // Many files of a few lines each: every save is made durable, so the run
  // lasts long enough to be interrupted part of the way, also when the test
  // itself is slow to read the progress (a loaded machine).
  constexpr int kFiles = 4000, kLinesEach = 4;
  std::string results;
  std::string body;
  for (int l = 1; l <= kLinesEach; ++l) body += "行" + std::to_string(l) + "\r\n";
  const std::string original = Encode(body, "CP932");
  for (int f = 0; f < kFiles; ++f) {
    const std::string name = "f" + std::to_string(f) + ".txt";
    WriteBytes(base / name, original);
    for (int l = 1; l <= kLinesEach; ++l) results += name + "(" + std::to_string(l) + "): 置換" + std::to_string(l) + "\n";
  }
  WriteBytes(base / "results.txt", results);
  std::string changedBody;
  for (int l = 1; l <= kLinesEach; ++l) changedBody += "置換" + std::to_string(l) + "\r\n";
  const std::string changed = Encode(changedBody, "CP932");

  PtyRun run({"apply", "--base", base.path(), base / "results.txt"});
  ASSERT_TRUE(run.started());
  // The progress line redraws as the run goes; once it shows a few files
  // written, Ctrl-C.
  for (std::size_t at = 0;;) {
    const std::size_t end = run.WaitFor(" written", at);
    ASSERT_NE(end, std::string::npos) << run.seen();
    const std::size_t digits = run.seen().rfind(' ', end - std::strlen(" written") - 1) + 1;
    if (std::atoi(run.seen().c_str() + digits) >= 3) break;
    at = end;
  }
  run.Type("\x03");
  const int exit = run.Finish();
  EXPECT_EQ(exit, 1) << run.seen();

  int written = 0, untouched = 0;
  for (int f = 0; f < kFiles; ++f) {
    const std::string bytes = ReadBytes(base / ("f" + std::to_string(f) + ".txt"));
    if (bytes == changed) {
      ++written;
      EXPECT_EQ(untouched, 0) << "file " << f << " written after an untouched one";
    } else {
      EXPECT_EQ(bytes, original) << "file " << f << " is neither as it was nor wholly replaced";
      ++untouched;
    }
  }
  EXPECT_GE(written, 3);
  EXPECT_GT(untouched, 0) << "the run was not cancelled";

  const std::string& seen = run.seen();
  const std::size_t cancelled = seen.find(" (cancelled)");
  ASSERT_NE(cancelled, std::string::npos) << seen;
  const std::size_t summary = seen.rfind("tarnwick: ", cancelled);
  ASSERT_NE(summary, std::string::npos) << seen;
  const int replaced = std::atoi(seen.c_str() + summary + std::strlen("tarnwick: "));
  // Every line of the written files and none of the dropped file in hand:
  // what was not written was not replaced.
  EXPECT_EQ(replaced, written * kLinesEach) << seen.substr(summary);
  const int rest = (kFiles - written) * kLinesEach;
  EXPECT_NE(seen.find(Counters(replaced, 0, std::to_string(rest) + " (" + std::to_string(rest) + " cancelled)",
                               written, kFiles - written, 0) +
                      " (cancelled)"),
            std::string::npos)
      << seen.substr(summary);
}

TEST(CliTerminal, TheLongLineQuestion) {
  // The question is asked of the lines as they stand in the file.
  const std::string long1(2048, 'x'), long2(3000, 'y');
  const std::string present2(2048, 'p'), present3(3000, 'q');
  const std::string before = "one\n" + present2 + "\r\n" + present3 + "\rfour";
  const std::string both = "ONE\n" + long1 + "\r\n" + long2 + "\rFOUR";
  const std::string neither = "ONE\n" + present2 + "\r\n" + present3 + "\rFOUR";
  const struct {
    const char* name;
    std::vector<std::string> answers;
    std::vector<std::string> env;
    int prompts;
    std::string after;
    std::string summary;  // the summary line as shown
    int exit;
    std::string shown = {};  // also on the terminal
  } cases[] = {
      {"replace both", {"r", "r"}, {}, 2, both, "tarnwick: 4 lines changed", 0},
      {"skip, then replace", {"s", "r"}, {}, 2, "ONE\n" + present2 + "\r\n" + long2 + "\rFOUR", "tarnwick: 3 lines changed", 1},
      {"replace, not asked again", {"r!"}, {}, 1, both, "tarnwick: 4 lines changed", 0},
      {"skip, not asked again", {"s!"}, {}, 1, neither, "tarnwick: 2 lines changed", 1},
      // Cancel all: the run stops and the file in hand is not saved, so
      // nothing of it counts as replaced.
      {"cancel all", {"c"}, {}, 1, before, "tarnwick: 0 lines changed", 1},
      // Edit the proposed text with the user's editor, then replace.
      {"edit, then replace", {"e", "r", "r"}, {"VISUAL=sed -i s/xx*/EDITED/", "EDITOR=false"}, 3,
       "ONE\nEDITED\r\n" + long2 + "\rFOUR", "tarnwick: 4 lines changed", 0,
       "editing the proposed text with sed -i s/xx*/EDITED/ ($VISUAL)"},
      {"edit with $EDITOR when $VISUAL is empty", {"e", "r", "r"}, {"VISUAL=", "EDITOR=sed -i s/xx*/EDITED/"}, 3,
       "ONE\nEDITED\r\n" + long2 + "\rFOUR", "tarnwick: 4 lines changed", 0,
       "editing the proposed text with sed -i s/xx*/EDITED/ ($EDITOR)"},
      // The lines are shown by the span that differs; whole on request, as a diff.
      {"whole lines on request", {"w", "r", "r"}, {}, 3, both, "tarnwick: 4 lines changed", 0,
       "  - [-" + present2 + "-]\r\n  + {+" + long1 + "+}\r\n"},
      // Nothing typed is a skip.
      {"empty answers skip", {"", ""}, {}, 2, neither, "tarnwick: 2 lines changed", 1},
  };
  for (const auto& c : cases) {
    TempDir base;
    WriteBytes(base / "f.txt", before);
    WriteBytes(base / "results.txt", "f.txt(1): ONE\nf.txt(2): " + long1 + "\nf.txt(3): " + long2 + "\nf.txt(4): FOUR\n");
    // TERM=dumb: the change is marked [-...-] {+...+}, not coloured.
    std::vector<std::string> env = c.env;
    env.push_back("TERM=dumb");
    PtyRun run({"apply", "--base", base.path(), base / "results.txt"}, env);
    ASSERT_TRUE(run.started());
    int prompts = 0;
    std::size_t at = 0;
    while (run.WaitForAny({"not to be asked again: "}, at) == 0) {
      const std::size_t i = static_cast<std::size_t>(prompts++);
      run.Type((i < c.answers.size() ? c.answers[i] : "s") + "\n");
    }
    const int exit = run.Finish();
    EXPECT_EQ(exit, c.exit) << c.name << "\n" << run.seen();
    EXPECT_EQ(prompts, c.prompts) << c.name;
    EXPECT_EQ(ReadBytes(base / "f.txt"), c.after) << c.name;
    EXPECT_NE(run.seen().find(c.summary), std::string::npos) << c.name << "\n" << run.seen();
    EXPECT_EQ(run.seen().find("行置換しました"), std::string::npos) << c.name << ": no summary of the plug-in's";
    // The question names the line and the limit.
    EXPECT_NE(run.seen().find("Line 2 is 2048 bytes or longer"), std::string::npos) << c.name;
    // The lines share nothing: each is shown by its start and end, marked
    // as the change, within the terminal's 80 columns.
    EXPECT_NE(run.seen().find("  present:  [-" + std::string(30, 'p') + "…" + std::string(30, 'p') + "-]\r\n"),
              std::string::npos)
        << c.name << "\n" << run.seen();
    EXPECT_NE(run.seen().find("  proposed: {+" + std::string(30, 'x') + "…" + std::string(30, 'x') + "+}\r\n"),
              std::string::npos)
        << c.name << "\n" << run.seen();
    EXPECT_EQ(run.seen().find("{+" + long1 + "+}") != std::string::npos, c.shown.starts_with("  - ")) << c.name;
    EXPECT_NE(run.seen().find(c.shown), std::string::npos) << c.name << "\n" << run.seen();
  }
}

// A line shown by its start and end is cut between characters, never inside
// one: a character beyond the BMP counts once, takes two columns and stays
// whole.
TEST(CliTerminal, TheQuestionCutsALongLineBetweenCharacters) {
  TempDir base;
  std::string emoji;
  for (int i = 0; i < 1000; ++i) emoji += "😀";
  // The present line is long; the proposed one is shown beside it.
  WriteBytes(base / "f.txt", "one\n" + std::string(2048, 'o') + "\n");
  WriteBytes(base / "results.txt", "f.txt(2): <" + emoji + ">\n");
  PtyRun run({"apply", "--base", base.path(), base / "results.txt"}, {"TERM=dumb"});
  ASSERT_TRUE(run.started());
  std::size_t at = 0;
  ASSERT_EQ(run.WaitForAny({"not to be asked again: "}, at), 0) << run.seen();
  run.Type("s\n");
  EXPECT_EQ(run.Finish(), 1);
  std::string head = "<", tail;
  for (int i = 0; i < 14; ++i) head += "😀", tail += "😀";
  EXPECT_NE(run.seen().find("  proposed: {+" + head + "…" + tail + ">+}\r\n"), std::string::npos) << run.seen();
  EXPECT_NE(run.seen().find("  present:  [-" + std::string(30, 'o') + "…" + std::string(30, 'o') + "-]\r\n"),
            std::string::npos)
      << run.seen();
}

// Ctrl-C while the long-line question waits for an answer ends the question
// at once and cancels the run, though the signal may reach a thread other
// than the one reading the answer.
TEST(CliTerminal, CtrlCAtTheQuestionCancelsAtOnce) {
  TempDir base;
  const std::string before = "one\n" + std::string(2048, 't') + "\n";
  WriteBytes(base / "f.txt", before);
  WriteBytes(base / "results.txt", "f.txt(1): ONE\nf.txt(2): " + std::string(2048, 'x') + "\n");
  PtyRun run({"apply", "--base", base.path(), base / "results.txt"});
  ASSERT_TRUE(run.started());
  const std::size_t asked = run.WaitFor("not to be asked again: ");
  ASSERT_NE(asked, std::string::npos) << run.seen();
  run.Type("\x03");
  const std::size_t summary = run.WaitFor(" (cancelled)", asked, 5000);
  EXPECT_NE(summary, std::string::npos) << "still asking 5 s after Ctrl-C:\n" << run.seen().substr(asked);
  if (summary == std::string::npos) run.Type("\n");  // let it go on
  EXPECT_EQ(run.Finish(), 1);
  EXPECT_EQ(ReadBytes(base / "f.txt"), before);
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
