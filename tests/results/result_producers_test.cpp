// grep, rg and git grep run on a tree whose paths hold ":", "(", spaces and
// Japanese, with files in several charsets and with CR, CR LF and mixed line
// ends. Every hit they print is read and found on its line of the file, or
// refused because the file has lines that end in a lone CR; none is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>

#include "document/split_reference.h"
#include "document/lf_line.h"
#include "results/result_formats.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

struct Fixture {
  const char* path;
  KanjiCode kind;
  const char* charset;  // of the text below (UTF-8 source)
  const char* text;
  std::set<std::uint32_t> hitLines;  // the document's lines that hold "old"
  std::set<std::uint32_t> crLines;   // LF-lines with "old" that hold a lone CR
  bool onlyRg;                       // grep and git grep see a binary file
};

const Fixture kFixtures[] = {
    {"a:b/c:1:d.txt", KC_UTF8N, "UTF-8", "one\nold two\nthree old\n", {2, 3}, {}, false},
    {"dir (x)/f(2).txt", KC_UTF8N, "UTF-8", "x\r\nold y\r\nz\r\n", {2}, {}, false},
    {"日本/ファイル 名.txt", KC_UTF8N, "UTF-8", "a\nb\r\nc\rd\nold target\nc\rold lone\nold 終わり", {5, 8}, {5},
     false},
    {"sp ace/x:2:y.txt", KC_UTF8N, "UTF-8", "old\n", {1}, {}, false},
    {"cr only.txt", KC_UTF8N, "UTF-8", "old a\rold b\r", {}, {1}, false},
    {"u16le.txt", KC_UTF16LE, "UTF-16LE", "\xEF\xBB\xBF" "first\r\nold 日本\r\n", {2}, {}, true},
    {"u16be.txt", KC_UTF16BE, "UTF-16BE", "\xEF\xBB\xBF" "old be\nx\n", {1}, {}, true},
    {"sjis (1).txt", KC_SJIS, "CP932", "日本\r\nold 表示\r\n", {2}, {}, false},
    {"euc.txt", KC_EUC, "EUC-JP", "old 漢字\n", {1}, {}, false},
};

bool HaveCommand(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string RunIn(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && LC_ALL=C " + command + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(ResultProducers, EveryHitFoundOnItsLineOrRefused) {
  for (const char* tool : {"grep", "rg", "git"})
    ASSERT_TRUE(HaveCommand(tool)) << tool << " is needed (scripts/lib/common.sh installs it)";
  TempDir tree;
  for (const Fixture& f : kFixtures) {
    const std::string path = tree / f.path;
    std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
    WriteBytes(path, Encode(f.text, f.charset));
  }
  ASSERT_EQ(RunIn(tree.path(), "git init -q . && git add -A && echo ok"), "ok\n");

  const struct {
    const char* command;
    ResultFormat format;
  } producers[] = {
      {"grep -rn --exclude-dir=.git old .", ResultFormat::Colon},
      {"grep -rnZ --exclude-dir=.git old .", ResultFormat::Null},
      {"rg -n --sort path old", ResultFormat::Colon},
      {"rg --vimgrep --sort path old", ResultFormat::Vimgrep},
      {"rg -0 -n --sort path old", ResultFormat::Null},
      {"rg --json --sort path old", ResultFormat::Json},
      {"git grep -n old", ResultFormat::Colon},
      {"git grep -nz old", ResultFormat::Null},
      {"git grep -n --column old", ResultFormat::Vimgrep},
      {"git grep -nz --column old", ResultFormat::Null},
  };
  PathExists exists = [&](std::string_view path) {
    struct stat st;
    return stat((tree / path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  for (const auto& producer : producers) {
    SCOPED_TRACE(producer.command);
    const std::string output = RunIn(tree.path(), producer.command);
    const ResultsRead read = ReadResults(output, FormatChoice::Auto, exists);
    ASSERT_EQ(read.status, ReadStatus::Ok) << output;
    EXPECT_EQ(read.format, producer.format);
    const bool rg = std::string_view(producer.command).substr(0, 2) == "rg";
    std::map<std::string, std::set<std::uint32_t>> found, refused;
    for (const ResultRecord& r : read.records) {
      SCOPED_TRACE(Hex(r.raw));
      ASSERT_EQ(r.status, RecordStatus::Ok);
      std::string path = r.path.substr(0, 2) == "./" ? r.path.substr(2) : r.path;
      const Fixture* fixture = nullptr;
      for (const Fixture& f : kFixtures)
        if (path == f.path) fixture = &f;
      ASSERT_NE(fixture, nullptr) << path;
      const std::string bytes = ReadBytes(tree / path);
      const LfLineMatch m = FindLfLine(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                       fixture->kind, r.number);
      if (m.status == LfLineStatus::CrLineEnds) {
        EXPECT_NE(r.text.find('\r'), std::string::npos);
        refused[path].insert(r.number);
        continue;
      }
      ASSERT_EQ(m.status, LfLineStatus::Found);
      // The line's own bytes: what grep and git print; rg prints UTF-16 as UTF-8.
      const SplitLines lines = ReferenceSplit(bytes, fixture->kind);
      ASSERT_LE(m.line, lines.size());
      const std::string expected = IsUtf16Kind(fixture->kind) ? Encode(r.text, fixture->charset) : std::string(r.text);
      EXPECT_EQ(Hex(lines[m.line - 1].first), Hex(expected));
      EXPECT_EQ(r.textIsUtf8, fixture->kind != KC_SJIS && fixture->kind != KC_EUC);
      found[path].insert(m.line);
    }
    // Nothing lost: every hit of every file the tool reads as text.
    for (const Fixture& f : kFixtures) {
      if (f.onlyRg && !rg) continue;
      EXPECT_EQ(found[f.path], f.hitLines) << f.path;
      EXPECT_EQ(refused[f.path], f.crLines) << f.path;
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
