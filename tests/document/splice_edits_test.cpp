// Several edits of one line made at once: every byte between and around
// them stays, CP932's duplicate codes and EUC-JP's A1 C1 included, with the
// shift state right at each border; a charset that cannot take one edit
// refuses them all.
#include <gtest/gtest.h>

#include "document/converter.h"
#include "document/line_encoders.h"
#include "document/line_splice.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

struct Splice {
  Converter encoder, decoder;
  TextEncoder encode;
  KanjiCode kind;
  explicit Splice(KanjiCode k) : kind(k) {
    if (!IsUtf16LittleEndian(kind) && kind != KC_UTF7) encoder.Open(KanjiCodeCharset(kind), "UTF-16LE");
    encode = EncoderFor(kind, encoder);
  }
  SpliceResult operator()(std::string_view bytes, std::u16string_view present, std::vector<TextEdit> edits) {
    return SpliceEdits(kind, bytes, present, edits, encode, &decoder);
  }
};

// Every place of `word` in the text, replaced by `by`.
std::vector<TextEdit> EditsOf(std::u16string_view text, std::u16string_view word, std::u16string_view by) {
  std::vector<TextEdit> edits;
  for (std::size_t at = text.find(word); at != std::u16string_view::npos; at = text.find(word, at + word.size()))
    edits.push_back({at, at + word.size(), std::u16string(by)});
  return edits;
}

struct Case {
  const char* why;
  KanjiCode kind;
  std::string bytes;
  std::string present;  // UTF-8
  std::string word, by;
  std::string expected;
};

TEST(SpliceEditsTest, EveryByteBetweenTheEditsStays) {
  const std::vector<Case> cases = {
      // A whole-line splice would write the IBM code FA 4A and the NEC-
      // selected IBM code ED 40 anew as 87 54 and FA 5C.
      {"CP932 duplicates between two matches", KC_SJIS, "foo \xFA\x4A \xED\x40 foo", "foo Ⅰ 纊 foo", "foo", "bazz",
       "bazz \xFA\x4A \xED\x40 bazz"},
      {"EUC-JP A1 C1 between two matches", KC_EUC, "foo \xA1\xC1 foo", "foo 〜 foo", "foo", "x",
       "x \xA1\xC1 x"},
      {"a match inside a run of kanji", KC_JIS, "\x1B$B$\"$$$&\x1B(B", "あいう", "い", "i",
       "\x1B$B$\"\x1B(Bi\x1B$B$&\x1B(B"},
      // The new span is ASCII, so after JIS-Roman it designates ASCII anew.
      {"ISO-2022-JP between two matches, ESC ( J kept", KC_JIS, "ab \x1B$B$\"\x1B(J cd ab", "ab あ cd ab", "ab",
       "X", "X \x1B$B$\"\x1B(J cd \x1B(BX"},
      {"UTF-7 runs between two matches", KC_UTF7, "foo +ZeVnLA- foo", "foo 日本 foo", "foo", "z",
       "z +ZeVnLA- z"},
      {"UTF-7: two matches in one group of three units", KC_UTF7, "+ZeVnLGXl-", "日本日", "日", "x", "x+Zyw-x"},
      {"UTF-16LE", KC_UTF16LE, Utf16Le(u"ab ab"), "ab ab", "ab", "c", Utf16Le(u"c c")},
      {"UTF-16BE", KC_UTF16BE, "\0a\0b\0 \0a\0b"s, "ab ab", "b", "", "\0a\0 \0a"s},
      {"UTF-8, a match that grows", KC_UTF8N, "é=é", "é=é", "é", "ee", "ee=ee"},
      {"CP932: an insertion at both ends", KC_SJIS, "\xFA\x4A", "Ⅰ", "", "<", "<\xFA\x4A<"},
  };
  for (const Case& c : cases) {
    Splice splice(c.kind);
    const std::u16string present = U16(c.present);
    std::vector<TextEdit> edits;
    if (c.word.empty()) {
      edits = {{0, 0, U16(c.by)}, {present.size(), present.size(), U16(c.by)}};
    } else {
      edits = EditsOf(present, U16(c.word), U16(c.by));
    }
    const SpliceResult result = splice(c.bytes, present, edits);
    EXPECT_EQ(result.status, SpliceStatus::Spliced) << c.why;
    EXPECT_EQ(Hex(result.bytes), Hex(c.expected)) << c.why;
  }
}

TEST(SpliceEditsTest, AnEditTheCharsetLacksRefusesTheLine) {
  Splice splice(KC_SJIS);
  const std::u16string present = u"cafe cafe";
  const SpliceResult result = splice("cafe cafe", present, {{0, 4, u"tea"}, {5, 9, u"café"}});
  EXPECT_EQ(result.status, SpliceStatus::NotEncodable);
  EXPECT_EQ(result.failedEdit, 1u);
  EXPECT_TRUE(result.bytes.empty());
}

TEST(SpliceEditsTest, ALineThatReadsOtherwiseOrDoesNotChange) {
  Splice splice(KC_SJIS);
  // The bytes no longer read as the text the edits were made on.
  EXPECT_EQ(splice("foo", u"fob", {{0, 1, u"x"}}).status, SpliceStatus::Undecodable);
  // Edits out of order or out of the text.
  EXPECT_EQ(splice("foo", u"foo", {{2, 3, u"x"}, {0, 1, u"y"}}).status, SpliceStatus::Undecodable);
  EXPECT_EQ(splice("foo", u"foo", {{2, 4, u"x"}}).status, SpliceStatus::Undecodable);
  // An edit by the text's own characters changes nothing.
  EXPECT_EQ(splice("\xFA\x4A", u"Ⅰ", {{0, 1, u"Ⅰ"}}).status, SpliceStatus::Unchanged);
}

}  // namespace
}  // namespace tarnwick::testing
