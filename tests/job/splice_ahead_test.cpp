// Splicing a document's lines ahead on several threads is invisible: a run
// gives the same files, messages, counters and questions with it as without,
// where a line is named twice, is already as its text, cannot be encoded, is
// missing, is long and edited at the question, or carries a signature or
// half a unit that a tool printed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "job/final_report.h"
#include "job/job_loop.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

struct Outcome {
  std::map<std::string, std::string> files;
  std::vector<std::u16string> log;
  std::uint32_t counters[4] = {};
  std::vector<std::u16string> asked;  // the long lines' proposed texts
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << o.files.size() << " files, " << o.log.size() << " log lines, lines " << o.counters[0] << "/"
       << o.counters[1] << ", files " << o.counters[2] << "/" << o.counters[3] << ", " << o.asked.size()
       << " questions";
}

std::string Lines(const std::string& stem, int count, const char* eol) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += stem + std::to_string(i) + eol;
  return out;
}

void MakeTree(const TempDir& dir) {
  WriteBytes(dir / "u.txt", "\xEF\xBB\xBF" + Lines("u", 6, "\n") + std::string(3000, 'L') + "\n");
  WriteBytes(dir / "s.txt", Encode(Lines("し", 5, "\r\n"), "CP932"));
  WriteBytes(dir / "e.txt", Encode(Lines("え", 4, "\n"), "EUC-JP"));
  WriteBytes(dir / "j.txt", Encode(Lines("じ", 4, "\r\n"), "ISO-2022-JP"));
  WriteBytes(dir / "w.txt", "\xFF\xFE"s + Encode(Lines("わ", 3, "\r\n"), "UTF-16LE") + "\x41");
  WriteBytes(dir / "seven.txt", Lines("x", 4, "\n"));
  // Lines enough for every thread to take some.
  WriteBytes(dir / "many.txt", Encode(Lines("ま", 400, "\r\n"), "CP932"));
}

std::string Results() {
  std::string many;
  for (int i = 1; i <= 400; i += 1 + i % 3) many += "many.txt(" + std::to_string(i) + "): M" + std::to_string(i) + "\n";
  return many + "u.txt(1): \xEF\xBB\xBFU1\n"  // the signature as grep printed it
         "u.txt(2): U2\n"
         "u.txt(2): u2\n"             // the same line twice: back to the text it had
         "u.txt(3): u3\n"             // already its text
         "u.txt(99): past the end\n"
         "not a result\n"
         "u.txt(7): long, edited at the question\n"
         "u.txt(5): U5\n"
         "s.txt(1): S1\n"
         "s.txt(2): caf\xC3\xA9\n"    // CP932 has no é
         "s.txt(3): \xE3\x81\x97\xEF\xBD\x9E\n"  // a fullwidth tilde
         "s.txt(5): S5\n"
         "e.txt(2): E2\n"
         "e.txt(4): \xE6\xBC\xA2\xE5\xAD\x97\n"
         "j.txt(1): \xE6\xBC\xA2\n"
         "j.txt(3): J3\n"
         "j.txt(4): \xE3\x81\x98\x34\n"  // already its text
         "w.txt(3): W3\n"
         "w.txt(4): \xEF\xBF\xBD\n"   // the odd last byte as a decoding tool shows it
         "w.txt(1): W1\n"
         "seven.txt(1): X1\n"
         "seven.txt(3): X3\n"
         "u.txt(6): U6\n";             // the first file again, after its save
}

Outcome RunWith(std::size_t spliceThreads) {
  TempDir dir, module;
  MakeTree(dir);
  FakePlatform platform;
  platform.confirmAnswers = {ConfirmScript(ConfirmAnswer::Replace, false, u"edited long line")};
  ReplaceJob job(platform);
  job.pathStyle = PathStyle::Posix;
  job.moduleDirectory = U16(module.path() + "/");
  job.readAhead = true;
  job.spliceThreads = spliceThreads;
  const std::u16string base = U16(dir.path());
  EXPECT_EQ(SetupJob(job, base.c_str()), SetupResult::Ready);
  RunReplaceLoop(job, U16(Results()));
  Outcome o;
  for (std::size_t i = 0; job.messageLog && i < job.messageLog->lineCount(); ++i) {
    std::u16string line = job.messageLog->line(i).Text(job);
    for (std::size_t at; (at = line.find(base)) != std::u16string::npos;) line.replace(at, base.size(), u"<dir>");
    o.log.push_back(line);
  }
  platform.boxAnswers = {BoxAnswer::No};
  FinishReplaceJob(job);
  o.counters[0] = job.processedLines;
  o.counters[1] = job.skippedLines;
  o.counters[2] = job.processedFiles;
  o.counters[3] = job.skippedFiles;
  for (const ConfirmCall& call : platform.confirms) o.asked.push_back(call.proposedText);
  for (const std::string& name : DirNames(dir.path())) o.files[name] = ReadBytes(dir / name);
  return o;
}

TEST(SpliceAheadTest, ARunIsTheSameWithOrWithoutIt) {
  const Outcome expected = RunWith(0);
  // The run on the job's thread alone is itself right where it matters.
  EXPECT_EQ(expected.files.at("u.txt"),
            "\xEF\xBB\xBFU1\nu2\nu3\nu4\nU5\nU6\nedited long line\n");
  EXPECT_EQ(expected.files.at("w.txt"), "\xFF\xFE"s + Encode("W1\r\nわ2\r\nW3\r\n", "UTF-16LE") + "\x41");
  EXPECT_EQ(expected.asked, std::vector<std::u16string>{u"long, edited at the question"});
  ASSERT_FALSE(expected.log.empty()) << "no encoding, past the end, the format";
  for (std::size_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads beside the job's");
    for (int round = 0; round < 5; ++round) EXPECT_EQ(RunWith(threads), expected);
  }
}

}  // namespace
}  // namespace tarnwick::testing
