// The dry run's diff: hunks that patch(1) applies, the byte view of changes
// that decoded text does not show, and nothing for a file that stays.
#include <gtest/gtest.h>

#include <random>

#include "results/dry_run_diff.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

DiffSide Lines(const std::vector<std::string>& texts, bool lastEol = true) {
  DiffSide side;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const bool eol = lastEol || i + 1 < texts.size();
    side.lines.push_back({U16(texts[i]), texts[i], eol ? "\n" : ""});
  }
  if (lastEol) side.lines.push_back({u"", "", ""});  // the document's empty last line
  return side;
}

std::string Joined(const DiffSide& side) {
  std::string out;
  for (const DiffLine& line : side.lines) out += line.bytes + line.eol;
  return out;
}

TEST(DryRunDiff, OneChangedLineWithContext) {
  std::vector<std::string> before = {"1", "2", "3", "4", "5 old", "6", "7", "8", "9", "10"};
  std::vector<std::string> after = before;
  after[4] = "5 新しい";
  EXPECT_EQ(RenderUnifiedDiff("src/a.txt", Lines(before), Lines(after)),
            "--- a/src/a.txt\n+++ b/src/a.txt\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5 old\n+5 新しい\n 6\n 7\n 8\n");
  EXPECT_EQ(RenderUnifiedDiff("src/a.txt", Lines(before), Lines(before)), "");
  const std::string coloured = RenderUnifiedDiff("a", Lines(before), Lines(after), DiffColour::On);
  EXPECT_NE(coloured.find("\x1b[31m-5 old\x1b[0m\n"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[32m+5 新しい\x1b[0m\n"), std::string::npos) << coloured;
}

// Bytes that decode to the same text (ISO-2022-JP with a needless escape),
// a line end and a signature: each shown as bytes.
TEST(DryRunDiff, ByteViewWhereTextShowsNothing) {
  DiffSide before, after;
  before.signature = "\xEF\xBB\xBF";
  before.lines = {{u"漢", "\x1B$B4A\x1B(B", "\n"}, {u"x", "x", "\r\n"}, {u"", "", ""}};
  after.lines = {{u"漢", "\x1B$B4A\x1B(B\x1B(B", "\n"}, {u"x", "x", "\n"}, {u"", "", ""}};
  EXPECT_EQ(RenderUnifiedDiff("j.txt", before, after),
            "--- a/j.txt\n+++ b/j.txt\n"
            "\\ signature: ef bb bf -> (none)\n"
            "@@ -1,2 +1,2 @@\n-漢\n-x\n+漢\n+x\n"
            "\\ line 1 bytes: 1b 24 42 34 41 1b 28 42 0a -> 1b 24 42 34 41 1b 28 42 1b 28 42 0a\n"
            "\\ line 2 bytes: 78 0d 0a -> 78 0a\n");
  // A last line without a line end is marked as patch marks it.
  EXPECT_EQ(RenderUnifiedDiff("n", Lines({"a", "b"}, false), Lines({"a", "c"}, false)),
            "--- a/n\n+++ b/n\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n"
            "\\ No newline at end of file\n");
}

// Random changes over a file of 40 lines: patch(1) turns the old text into
// the new with the rendered diff, so every hunk's ranges and lines are right.
TEST(DryRunDiff, PatchAppliesTheHunks) {
  ASSERT_EQ(std::system("command -v patch >/dev/null"), 0) << "patch is needed";
  std::mt19937 random(7);
  TempDir dir;
  for (int round = 0; round < 30; ++round) {
    std::vector<std::string> before;
    for (int i = 0; i < 40; ++i) before.push_back("line " + std::to_string(i));
    std::vector<std::string> after = before;
    const int changes = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < changes; ++k) after[random() % 40] += " changed";
    const bool lastEol = random() % 2 == 0;
    const DiffSide a = Lines(before, lastEol), b = Lines(after, lastEol);
    WriteBytes(dir / "f", Joined(a));
    WriteBytes(dir / "d.patch", RenderUnifiedDiff("f", a, b));
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && patch -s -p1 < d.patch").c_str()), 0)
        << ReadBytes(dir / "d.patch");
    EXPECT_EQ(ReadBytes(dir / "f"), Joined(b)) << ReadBytes(dir / "d.patch");
  }
}

}  // namespace
}  // namespace tarnwick::testing
