// Every edit accounted for, end to end: the built tool fed the output of
// itself and of its peers (grep, git grep, ag, ack) changes no byte it was
// not asked to change, drops or doubles no edit, and its summary, its
// rejects and its exit status say what reached the disk.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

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
using tool::Outcome;
using tool::RunCommand;
namespace fs = std::filesystem;

Outcome Tarnwick(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv{TARNWICK_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, cwd);
}

// A shell line run in `cwd`, with the tool as $T.
Outcome Shell(const std::string& line, const std::string& cwd) {
  return RunCommand({"sh", "-c", "T=" + std::string(TARNWICK_CLI) + "; " + line}, cwd);
}

bool HavePeer(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct Snapshot {
  std::string bytes;
  ino_t inode = 0;
  timespec mtime{};
  bool operator==(const Snapshot& o) const {
    return bytes == o.bytes && inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::map<std::string, Snapshot> TakeTree(const std::string& dir) {
  std::map<std::string, Snapshot> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().string().find("/.git/") != std::string::npos) continue;
    struct stat st {};
    stat(e.path().c_str(), &st);
    files[fs::relative(e.path(), dir)] = {ReadBytes(e.path()), st.st_ino, st.st_mtim};
  }
  return files;
}

// grep prints the lines a file has: none after its last line end, none for
// an empty file. A blanket edit of every result then adds no line.
TEST(Accounting, GrepPrintsTheLinesAFileHasAndApplyNamesNoOther) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    const char* lines;  // tarnwick grep '' in its own form
  } files[] = {
      {"ends.txt", "a\nb\n", "ends.txt(1): a\nends.txt(2): b\n"},
      {"open.txt", "a\r\nb", "open.txt(1): a\nopen.txt(2): b\n"},
      {"blank.txt", "\n", "blank.txt(1): \n"},
      {"empty.txt", "", ""},
      {"cr.txt", "a\rb\r", "cr.txt(1): a\ncr.txt(2): b\n"},
  };
  for (const auto& f : files) {
    WriteBytes(dir / f.name, f.bytes);
    EXPECT_EQ(Tarnwick({"grep", "", f.name}, dir.path()).out, f.lines) << f.name;
    // (The LF-numbered forms refuse a file of lone CRs: not compared.)
    for (const char* format : {"--format=colon"}) {
      if (f.name == "cr.txt"s) continue;
      const Outcome colon = Tarnwick({"grep", format, "", f.name}, dir.path());
      const std::string lines = f.lines;
      EXPECT_EQ(std::count(colon.out.begin(), colon.out.end(), '\n'), std::count(lines.begin(), lines.end(), '\n'))
          << f.name << " " << format;
    }
  }
  // Every line given a "!" at its end: each file keeps its number of lines.
  for (const char* format : {"paren", "colon", "vimgrep"}) {
    for (const auto& f : files) WriteBytes(dir / f.name, f.bytes);
    const Outcome run = Shell("$T grep --format="s + format +
                                  " '' ends.txt open.txt blank.txt empty.txt | sed 's/$/!/' | $T apply --no-journal",
                              dir.path());
    EXPECT_EQ(run.exit, 0) << format << run.err;
    EXPECT_EQ(ReadBytes(dir / "ends.txt"), "a!\nb!\n") << format;
    EXPECT_EQ(ReadBytes(dir / "open.txt"), "a!\r\nb!") << format;
    EXPECT_EQ(ReadBytes(dir / "blank.txt"), "!\n") << format;
    EXPECT_EQ(ReadBytes(dir / "empty.txt"), "") << format;
  }
  // A result for the line past the last line end names no line of the file.
  WriteBytes(dir / "ends.txt", "a\nb\n");
  WriteBytes(dir / "r", "ends.txt:3:c\n");
  const Outcome past = Tarnwick({"apply", "--no-journal", "--rejects=rej", "r"}, dir.path());
  EXPECT_EQ(past.exit, 1);
  EXPECT_NE(past.err.find("◆指定された行は存在しません。\n" + (dir / "ends.txt") + "(3): c"), std::string::npos)
      << past.err;
  EXPECT_EQ(ReadBytes(dir / "ends.txt"), "a\nb\n");
  EXPECT_EQ(ReadBytes(dir / "rej"), "ends.txt:3:c\n");
}

// grep -> apply changes no byte and rewrites no file, for a file with a
// UTF-8 signature (which the peers print as part of line 1) and for
// UTF-16 files that end in half a unit. An edit of line 1 keeps one
// signature.
TEST(Accounting, SignaturesAndHalfUnitsSurviveTheirOwnText) {
  TempDir dir;
  const std::string bom = "\xEF\xBB\xBF"s + "TODO a\r\nb TODO\r\n";
  WriteBytes(dir / "bom.txt", bom);
  WriteBytes(dir / "bom-lf.txt", "\xEF\xBB\xBF"s + "TODO only\n");
  ASSERT_EQ(RunCommand({"git", "init", "-q", "."}, dir.path()).exit, 0);
  ASSERT_EQ(RunCommand({"git", "add", "."}, dir.path()).exit, 0);
  std::vector<std::string> producers = {"grep -Hn TODO bom.txt bom-lf.txt", "git grep -n TODO",
                                        "$T grep TODO bom.txt bom-lf.txt", "$T grep --format=colon TODO ."};
  if (HavePeer("ag")) {
    producers.push_back("ag --nocolor --nogroup TODO .");
    producers.push_back("ag --vimgrep TODO .");
  }
  if (HavePeer("ack")) producers.push_back("ack --nocolor --nogroup -H TODO .");
  for (const std::string& producer : producers) {
    const auto before = TakeTree(dir.path());
    const Outcome run = Shell(producer + " > ../results && $T apply --no-journal ../results", dir.path());
    EXPECT_EQ(run.exit, 0) << producer << "\n" << run.err;
    EXPECT_EQ(TakeTree(dir.path()), before) << producer;
    // Edited, line 1 keeps its one signature, each round.
    for (int round = 0; round < 2; ++round) {
      const Outcome edit = Shell(producer + " | sed 's/TODO/DONE/' | $T apply --no-journal", dir.path());
      EXPECT_EQ(edit.exit, 0) << producer << "\n" << edit.err;
      EXPECT_EQ(Hex(ReadBytes(dir / "bom.txt")), Hex("\xEF\xBB\xBF"s + "DONE a\r\nb DONE\r\n")) << producer;
      WriteBytes(dir / "bom.txt", bom);
      WriteBytes(dir / "bom-lf.txt", "\xEF\xBB\xBF"s + "TODO only\n");
    }
  }

  // UTF-16 with a mark and an odd last byte: its last line reads as the
  // empty text; given it (and every other line its own), nothing changes.
  TempDir odd;
  const std::string le = "\xFF\xFE"s + Utf16Le(u"a\nb\n") + "z";
  const std::string be = "\xFE\xFF"s + std::string("\0a\0\r\0\n\0b", 8) + "\x01";
  WriteBytes(odd / "le.txt", le);
  WriteBytes(odd / "be.txt", be);
  WriteBytes(odd / "r", "le.txt(1): a\nle.txt(2): b\nle.txt(3): \nbe.txt(1): a\nbe.txt(2): b\n");
  const auto before = TakeTree(odd.path());
  const Outcome run = Tarnwick({"apply", "--no-journal", "r"}, odd.path());
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(TakeTree(odd.path()), before);
  // An edit elsewhere keeps the half unit.
  WriteBytes(odd / "r", "le.txt(1): A\n");
  EXPECT_EQ(Tarnwick({"apply", "--no-journal", "r"}, odd.path()).exit, 0);
  EXPECT_EQ(Hex(ReadBytes(odd / "le.txt")), Hex("\xFF\xFE"s + Utf16Le(u"A\nb\n") + "z"));
}

// --original with the tool's own colon and vimgrep results: they print
// every file decoded, so a CP932 or EUC-JP line is compared by its text.
TEST(Accounting, OwnColonResultsAreTheOriginalsOfLegacyFiles) {
  TempDir dir;
  const std::string sjis = Encode("TODO 漢字\r\nその他\r\n", "CP932");
  const std::string euc = Encode("TODO かな\nその他\n", "EUC-JP");
  for (const char* format : {"colon", "vimgrep"}) {
    WriteBytes(dir / "sj.txt", sjis);
    WriteBytes(dir / "euc.txt", euc);
    const Outcome run = Shell("$T grep --format="s + format +
                                  " TODO sj.txt euc.txt > ../s && sed s/TODO/DONE/ ../s > ../e && "
                                  "$T apply --no-journal --original ../s ../e",
                              dir.path());
    EXPECT_EQ(run.exit, 0) << format << "\n" << run.err;
    EXPECT_EQ(Hex(ReadBytes(dir / "sj.txt")), Hex(Encode("DONE 漢字\r\nその他\r\n", "CP932"))) << format;
    EXPECT_EQ(Hex(ReadBytes(dir / "euc.txt")), Hex(Encode("DONE かな\nその他\n", "EUC-JP"))) << format;
    // A line edited since the search is still refused as stale.
    WriteBytes(dir / "sj.txt", Encode("TODO 変更\r\nその他\r\n", "CP932"));
    const Outcome stale = Shell("$T apply --no-journal --original ../s ../e", dir.path());
    EXPECT_EQ(stale.exit, 1) << format;
    EXPECT_NE(stale.err.find("◆検索の後でファイルが変わったので置換しませんでした。"), std::string::npos) << stale.err;
    EXPECT_EQ(Hex(ReadBytes(dir / "sj.txt")), Hex(Encode("TODO 変更\r\nその他\r\n", "CP932")));
  }
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
