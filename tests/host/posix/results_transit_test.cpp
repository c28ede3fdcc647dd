// Results that went wrong on their way to apply: saved by a Windows editor
// as "Unicode" (UTF-16, read when it has its mark, named with the way to
// convert it when it has none), in another charset (named, with iconv's
// line), or with characters lost to "?" or U+FFFD by a pipe in another
// charset (refused as damaged, unless --lossy says it is meant).
#include <gtest/gtest.h>

#include "host/posix/tool_run.h"
#include "platform/utf.h"
#include "results/result_guards.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

std::string Utf16(const std::string& utf8, bool bigEndian) {
  std::string out;
  for (char16_t unit : FromUtf8Lenient(utf8)) {
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    out += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

TEST(LostCharacters, OnlyMarksWhereTheLineHasOtherCharacters) {
  const struct {
    std::u16string text, line;
    bool lost;
  } cases[] = {
      {u"caf?", u"café", true},
      {u"caf\uFFFD au lait", u"café au lait", true},
      {u"?? mark", u"😀 mark", true},  // a pair of surrogates as two marks
      {u"? mark", u"😀 mark", true},   // or one
      {u"caf?", u"caf?", false},      // the line has the mark itself: nothing lost
      {u"CAF?", u"café", false},      // edited too: a real edit
      {u"café?", u"café", false},     // a mark added, not one for a character
      {u"what?", u"what!", false},    // ASCII is never lost on the way: an edit
      {u"", u"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LostCharactersOf(c.text, c.line), c.lost) << ToUtf8(c.text) << " / " << ToUtf8(c.line);
  }
}

#if defined(TARNWICK_CLI)

using tool::RunCommand;

TEST(ResultsInTransit, Utf16IsReadWithItsMarkAndNamedWithout) {
  TempDir base;
  const std::string results = "a.txt(1): 新しい行\n";
  const struct {
    const char* what;
    std::string bytes;
    int exit;
    std::string said;  // on standard error
  } cases[] = {
      {"UTF-16LE with its mark", "\xFF\xFE" + Utf16(results, false), 0, "1 line changed"},
      {"UTF-16BE with its mark", "\xFE\xFF" + Utf16(results, true), 0, "1 line changed"},
      {"UTF-16LE without", Utf16(results, false), 2,
       "the grep results are UTF-16LE without a byte-order mark; convert them first: iconv -f UTF-16LE -t UTF-8 "
       "results.txt > results.txt.utf8"},
      {"CP932", "a.txt(1): \x90\x56\x82\xb5\x82\xa2\x8d\x73\n", 2,
       "results.txt:1: the grep results are not UTF-8 but read as Shift_JIS (CP932); convert them first: iconv -f "
       "CP932 -t UTF-8 results.txt > results.txt.utf8"},
  };
  for (const auto& c : cases) {
    WriteBytes(base / "a.txt", "古い行\r\n");
    WriteBytes(base / "results.txt", c.bytes);
    const tool::Outcome run = RunCommand({TARNWICK_CLI, "apply", "--no-journal", "results.txt"}, base.path());
    EXPECT_EQ(run.exit, c.exit) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.what << "\n" << run.err;
    EXPECT_EQ(ReadBytes(base / "a.txt"), c.exit == 0 ? "新しい行\r\n" : "古い行\r\n") << c.what;
  }
}

// "café" piped through PowerShell 5.1 comes back as "caf?": written, it
// would lose the é. Refused with and without --original, unless --lossy.
TEST(ResultsInTransit, TextThatLostCharactersIsRefusedUnlessMeant) {
  TempDir base;
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string results;
    std::string after;
  } cases[] = {
      {"paren", {}, "a.txt(1): caf? au lait\n", "café au lait\nnext\n"},
      {"colon", {}, "a.txt:1:caf\xEF\xBF\xBD au lait\n", "café au lait\nnext\n"},
      {"with --original", {"--original", "searched.txt"}, "a.txt(1): caf? au lait\n", "café au lait\nnext\n"},
      {"--lossy", {"--lossy"}, "a.txt(1): caf? au lait\n", "caf? au lait\nnext\n"},
      {"an edit beside the mark is an edit", {}, "a.txt(1): caf? AU LAIT\n", "caf? AU LAIT\nnext\n"},
  };
  for (const auto& c : cases) {
    WriteBytes(base / "a.txt", "café au lait\nnext\n");
    WriteBytes(base / "searched.txt", "a.txt(1): café au lait\n");
    WriteBytes(base / "results.txt", c.results);
    std::vector<std::string> args = {TARNWICK_CLI, "apply", "--no-journal"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("results.txt");
    const tool::Outcome run = RunCommand(args, base.path());
    EXPECT_EQ(ReadBytes(base / "a.txt"), c.after) << c.what << "\n" << run.err;
    const bool refused = c.after.starts_with("café");
    EXPECT_EQ(run.exit, refused ? 1 : 0) << c.what << "\n" << run.err;
    EXPECT_EQ(run.err.find("◆the text has ? or U+FFFD where the line has other characters") != std::string::npos,
              refused)
        << c.what << "\n" << run.err;
  }
}

#endif  // TARNWICK_CLI

}  // namespace
}  // namespace tarnwick::testing
