// The run over judged results: what each result became, which is what the
// file of rejects is made of, when the run is cancelled, and when a file
// was searched as another kind than it is now.
#include "results/result_plan.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using O = PlannedOutcome;

class ResultPlanTest : public JobTest {
 protected:
  // The records point into their input, which is kept as long as the test.
  ResultsRead Read(std::string_view text) {
    const std::string& input = inputs_.emplace_back(text);
    const std::string base = dir.path();
    return ReadResults(input, FormatChoice::Auto, [base](std::string_view path) {
      return FileExists(base + "/" + std::string(path));
    });
  }
  std::deque<std::string> inputs_;
};

// Cancel is pressed when b.txt is taken up: a.txt was saved at the switch,
// b.txt's replaced line was dropped with its unsaved document, and c.txt
// was never reached. Only a.txt's lines count as replaced.
TEST_F(ResultPlanTest, ACancelLeavesTheFileInHandAndEveryLaterLineNotReplaced) {
  WriteBytes(dir / "a.txt", "a1\na2\n");
  WriteBytes(dir / "b.txt", "b1\nb2\n");
  WriteBytes(dir / "c.txt", "c1\n");
  const ResultsRead read = Read("a.txt:1:A1\na.txt:2:A2\nb.txt:1:B1\nb.txt:2:B2\nc.txt:1:C1\n");
  platform.onShowText = [&] {
    if (platform.Control(Field::FileInHand) == u"b.txt") RequestCancel(job);
  };
  PlannedRun run;
  PlannedWorker(job, read, nullptr, nullptr, run);
  EXPECT_EQ(run.outcomes, (std::vector<O>{O::Replaced, O::Replaced, O::NotReplaced, O::NotReached, O::NotReached}));
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "A1\nA2\n");
  EXPECT_EQ(ReadBytes(dir / "b.txt"), "b1\nb2\n");
  EXPECT_EQ(run.reasons[2], NotReplacedReason::Cancelled);
  EXPECT_EQ(job.lineUnwritten, nullptr);
}

// A file decided as another kind than it was searched as was re-encoded in
// between: its edited lines are refused even where the text is the same,
// an unedited one is simply not written; another file goes on.
TEST_F(ResultPlanTest, AFileOfAnotherKindThanSearchedHasItsEditsRefused) {
  WriteBytes(dir / "a.txt", Encode("一行目\n二行目\n", "EUC-JP"));
  WriteBytes(dir / "b.txt", "b1\n");
  const ResultsRead read = Read("a.txt(1): 一行目を直す\na.txt(2): 二行目\nb.txt(1): B1\n");
  const ResultsRead searched = Read("a.txt(1): 一行目\na.txt(2): 二行目\nb.txt(1): b1\n");
  const Originals originals(searched.records);
  const SearchedKinds kinds = {{U16(dir / "a.txt"), KC_UTF8N}};
  PlannedRun run;
  PlannedWorker(job, read, &originals, &kinds, run);
  EXPECT_EQ(run.outcomes, (std::vector<O>{O::NotReplaced, O::NotWritten, O::Replaced}));
  EXPECT_EQ(Hex(ReadBytes(dir / "a.txt")), Hex(Encode("一行目\n二行目\n", "EUC-JP")));
  EXPECT_EQ(ReadBytes(dir / "b.txt"), "B1\n");
  EXPECT_EQ(job.skippedLines, 1u);
}

}  // namespace
}  // namespace tarnwick::testing
