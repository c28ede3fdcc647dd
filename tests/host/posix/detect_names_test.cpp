// tarnwick detect as a person reads it: the charset by the name people know
// beside the kind, the file's line ends, and a folder walked as grep walks it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using tool::RunCommand;

TEST(DetectNames, NamesTheCharsetAndTheLineEndsAndWalksAFolder) {
  TempDir dir;
  ::mkdir((dir / "tree").c_str(), 0755);
  ::mkdir((dir / "tree/sub").c_str(), 0755);
  const struct {
    const char* name;
    std::string bytes;
    std::string shown;  // after "path: "
  } files[] = {
      {"sjis.txt", "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8f\xcd\r\n\x82\xa0\x82\xa2\r\n",
       "KC_SJIS  Shift_JIS (CP932), CR LF"},
      {"bom.txt", "\xEF\xBB\xBF" "abc\n", "KC_UTF8  UTF-8 with signature, LF"},
      {"utf16.txt", std::string("\xFF\xFE" "a\0\r\0\n\0b\0\r\0", 12), "KC_UTF16LE  UTF-16LE with byte-order mark, mixed: 1 CR LF, 1 CR"},
      {"mixed.txt", "a\nb\r\nc\rd\n", "KC_ASCII  ASCII, mixed: 1 CR LF, 2 LF, 1 CR"},
      {"none.txt", "no end", "KC_ASCII  ASCII, no line end"},
      {"sub/data.bin", std::string("\x00\x00\x01\x02\xFF\xFE", 6), "KC_DATA  binary data"},
      {"sub/noise.bin", std::string("\x00\x01\x02\x03", 4), "KC_UNKNOWN  not text (no charset fits)"},
  };
  std::string expected;
  for (const auto& f : files) {
    WriteBytes(dir / ("tree/" + std::string(f.name)), f.bytes);
  }
  // The walk's order: names in order, a folder's files after the files beside it.
  for (const char* name : {"bom.txt", "mixed.txt", "none.txt", "sjis.txt", "sub/data.bin", "sub/noise.bin", "utf16.txt"}) {
    for (const auto& f : files) {
      if (std::string(f.name) == name) expected += "tree/" + std::string(name) + ": " + f.shown + "\n";
    }
  }
  const tool::Outcome run = RunCommand({TARNWICK_CLI, "detect", "tree"}, dir.path());
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, expected) << run.err;
  // A file named directly is named as given.
  const tool::Outcome one = RunCommand({TARNWICK_CLI, "detect", "tree/sjis.txt"}, dir.path());
  EXPECT_EQ(one.out, "tree/sjis.txt: KC_SJIS  Shift_JIS (CP932), CR LF\n");
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
