// apply gives the same files and the same messages on one processor as on
// many, where its lines are worked out on several threads: texts kept as
// UTF-8 until their lines are handled, a signature or half a unit that a
// tool printed, a line the charset cannot take, conflicting edits, a line
// already as its text, a missing one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;
using tool::Outcome;
using tool::RunCommand;

std::string Lines(const std::string& stem, int count, const char* eol) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += stem + std::to_string(i) + eol;
  return out;
}

void MakeTree(const TempDir& dir) {
  WriteBytes(dir / "u.txt", "\xEF\xBB\xBF" + Lines("u", 8, "\n"));
  WriteBytes(dir / "s.txt", Encode(Lines("し", 6, "\r\n"), "CP932"));
  WriteBytes(dir / "e.txt", Encode(Lines("え", 5, "\n"), "EUC-JP"));
  WriteBytes(dir / "j.txt", Encode(Lines("じ", 5, "\r\n"), "ISO-2022-JP"));
  WriteBytes(dir / "w.txt", "\xFF\xFE"s + Encode(Lines("わ", 3, "\r\n"), "UTF-16LE") + "\x41");
  // Lines enough for every thread to take some.
  WriteBytes(dir / "many.txt", Encode(Lines("ま", 400, "\n"), "EUC-JP"));
  std::string many;
  for (int i = 1; i <= 400; i += 1 + i % 3) many += "many.txt(" + std::to_string(i) + "): M" + std::to_string(i) + "\n";
  WriteBytes(dir / "results", many +
             "u.txt(1): \xEF\xBB\xBFU1\n"
             "u.txt(2): U2\n"
             "u.txt(3): u3\n"
             "u.txt(4): U4\n"
             "u.txt(6): U6\n"
             "u.txt(99): past the end\n"
             "u.txt(8): U8\n"
             "s.txt(1): S1\n"
             "s.txt(2): caf\xC3\xA9\n"
             "s.txt(3): S3\n"
             "s.txt(6): S6\n"
             "e.txt(1): \xE6\xBC\xA2\n"
             "e.txt(2): E2\n"
             "e.txt(5): E5\n"
             "j.txt(2): \xE6\xBC\xA2\xE5\xAD\x97\n"
             "j.txt(4): J4\n"
             "w.txt(1): W1\n"
             "w.txt(4): \xEF\xBF\xBD\n"
             "w.txt(2): W2\n");
  // A line named twice: every result is judged against its file first, and
  // planned with its text decoded.
  WriteBytes(dir / "judged",
             "u.txt(5): U5\n"
             "u.txt(7): U7\n"
             "u.txt(7): U7 otherwise\n"
             "s.txt(4): S4\n"
             "s.txt(5): S5\n");
}

TEST(ApplyThreads, OneProcessorAndManyGiveTheSameRun) {
  if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
  TempDir one, many;
  MakeTree(one);
  MakeTree(many);
  // Messages name the files by their paths, which differ only in the tree's.
  const auto run = [](const std::string& pin, const TempDir& dir, const char* results) {
    Outcome o = RunCommand({"sh", "-c", pin + std::string(TARNWICK_CLI) + " apply --no-journal " + results},
                           dir.path());
    for (std::size_t at; (at = o.err.find(dir.path())) != std::string::npos;) o.err.replace(at, dir.path().size(), "<dir>");
    return o;
  };
  for (const char* results : {"results", "judged"}) {
    SCOPED_TRACE(results);
    const Outcome pinned = run("taskset -c 0 ", one, results);
    const Outcome spread = run("", many, results);
    EXPECT_EQ(pinned.exit, 1) << pinned.err;
    EXPECT_EQ(spread.exit, pinned.exit);
    EXPECT_EQ(spread.err, pinned.err);
    EXPECT_EQ(spread.out, pinned.out);
    for (const char* name : {"u.txt", "s.txt", "e.txt", "j.txt", "w.txt", "many.txt"})
      EXPECT_EQ(ReadBytes(many / name), ReadBytes(one / name)) << name;
  }
  EXPECT_EQ(ReadBytes(one / "u.txt"), "\xEF\xBB\xBFU1\nU2\nu3\nU4\nU5\nU6\nu7\nU8\n");
  EXPECT_EQ(ReadBytes(one / "s.txt"), Encode("S1\r\nし2\r\nS3\r\nS4\r\nS5\r\nS6\r\n", "CP932"));
  EXPECT_EQ(ReadBytes(one / "w.txt"), "\xFF\xFE"s + Encode("W1\r\nW2\r\nわ3\r\n", "UTF-16LE") + "\x41");
}

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_TEST_ASAN 1
#endif
#endif

// Under a limit on the address space the threads' stacks would count
// against it: a run that fits without them still fits.
TEST(ApplyThreads, ARunUnderAnAddressSpaceLimitFitsAsWithoutThem) {
#ifdef TARNWICK_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  TempDir dir;
  std::string file, results;
  for (int i = 1; i <= 5000; ++i) file += "line " + std::to_string(i) + "\n";
  for (int i = 1; i <= 5000; i += 2) results += "a.txt(" + std::to_string(i) + "): LINE " + std::to_string(i) + "\n";
  WriteBytes(dir / "a.txt", file);
  WriteBytes(dir / "results", results);
  const Outcome run = RunCommand(
      {"sh", "-c", "ulimit -v 120000; " + std::string(TARNWICK_CLI) + " apply --no-journal results"}, dir.path());
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_NE(run.err.find("2500 lines changed"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
