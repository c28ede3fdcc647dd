// Charset hints in the decision: the names taken and refused, the kind a
// hint gives a file by its own signature, and the files whose bytes do not
// fit the hint, which are decided as without it.
#include <gtest/gtest.h>

#include <string>

#include "detect/decide.h"
#include "support/files.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;
using testing::Encode;

// Runs the decision with a charset hint and checks three things in the result: the kind, the
// verdict on the hint, and who decided. Names go through CharsetFromName in the first test; the
// other two feed table rows of bytes and charset to this helper. It appends six zeros but leaves
// them out of the size, so they are not part of the content. Where a hint is passed over, the last
// test repeats the call without one and expects the same answer.
Opinions Decide(const std::string& bytes, HintedCharset charset) {
  const std::string padded = bytes + std::string(6, '\0');
  const KindHint hint{charset, "test"};
  return DecideKind(reinterpret_cast<const std::uint8_t*>(padded.data()), static_cast<std::uint32_t>(bytes.size()),
                    nullptr, false, &hint);
}

TEST(KindHint, NamesAsUsersWriteThemAndOnlyThoseWrittenBackExactly) {
  struct Case {
    const char* name;
    // An empty optional stands for a refused name. Case and the hyphen in "UTF8" do not matter,
    // but the whole name must match: "utf-8x" is refused although it starts with a known one.
    std::optional<HintedCharset> charset;
  } cases[] = {
      {"sjis", HintedCharset::ShiftJis},       {"Shift_JIS", HintedCharset::ShiftJis},
      {"CP932", HintedCharset::ShiftJis},      {"windows-31j", HintedCharset::ShiftJis},
      {"euc-jp", HintedCharset::EucJp},        {"EUCJP", HintedCharset::EucJp},
      {"ISO-2022-JP", HintedCharset::Iso2022Jp}, {"iso-2022-jp-2", HintedCharset::Iso2022Jp},
      {"utf-8", HintedCharset::Utf8},          {"UTF8", HintedCharset::Utf8},
      {"utf-8-bom", HintedCharset::Utf8},      {"UTF-16", HintedCharset::Utf16},
      {"utf-16le", HintedCharset::Utf16Le},    {"UTF-16BE", HintedCharset::Utf16Be},
      {"UCS-2LE", HintedCharset::Utf16Le},     {"utf-7", HintedCharset::Utf7},
      {"US-ASCII", HintedCharset::Ascii},
      // No kind writes these as they are written: JIS X 0213 codes CP932
      // reads as other characters, single-byte charsets, UTF-32.
      {"Shift_JISX0213", std::nullopt},        {"EUC-JISX0213", std::nullopt},
      {"ISO-2022-JP-3", std::nullopt},         {"IBM943", std::nullopt},
      {"latin1", std::nullopt},                {"ISO-8859-1", std::nullopt},
      {"utf-32", std::nullopt},                {"", std::nullopt},
      {"utf-8x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CharsetFromName(c.name), c.charset) << c.name;
}

TEST(KindHint, TheFilesOwnSignatureChoosesTheKindOfTheFamily) {
  struct Case {
    // Rows with zero bytes need the s suffix, or the text would end at the first zero: "t\0\n\0"
    // would shrink to "t".
    std::string bytes;
    HintedCharset charset;
    // The bytes 30 00 30 00 read either way, as two ideographic spaces in big-endian or as "00" in
    // little-endian, so that row pins the big-endian fallback.
    KanjiCode kind;
  } cases[] = {
      {"\xEF\xBB\xBFtext\n", HintedCharset::Utf8, KC_UTF8},
      {"text\n", HintedCharset::Utf8, KC_UTF8N},  // utf-8-bom adds no signature
      {"\xFF\xFEt\0\n\0"s, HintedCharset::Utf16Le, KC_UTF16LE},
      {"t\0\n\0"s, HintedCharset::Utf16Le, KC_UTF16LE_NOBOM},
      {"\xFE\xFF\0t\0\n"s, HintedCharset::Utf16, KC_UTF16BE},
      {"\xFF\xFEt\0\n\0"s, HintedCharset::Utf16, KC_UTF16LE},
      // Without a mark, the byte order the detector sees, else big-endian.
      {Encode("あいう abc\r\n", "UTF-16LE"), HintedCharset::Utf16, KC_UTF16LE_NOBOM},
      {"\x30\x00\x30\x00"s, HintedCharset::Utf16, KC_UTF16BE_NOBOM},
      {"", HintedCharset::Utf16Le, KC_UTF16LE_NOBOM},  // an empty file takes its hint
  };
  for (const Case& c : cases) {
    const Opinions o = Decide(c.bytes, c.charset);
    EXPECT_EQ(o.kind, c.kind) << testing::Hex(c.bytes);
    // The kind alone would not prove that the hint was used, since a file with a mark can get the
    // same kind from its signature. The verdict and the decider must name the hint even then.
    EXPECT_EQ(o.hint, HintVerdict::Taken) << testing::Hex(c.bytes);
    EXPECT_EQ(o.decidedBy, DecidedBy::Hint);
  }
}

TEST(KindHint, ComesBeforeTheRuleButNotBeforeTheBytes) {
  // Half-width katakana in Shift_JIS: the rule says EUC-JP.
  const std::string kana = "\xB1\xB2\xB3\r\n";
  // One sample fails three hints: 漢 is 8A BF here, and 8A is a continuation byte in UTF-8, no lead
  // byte in EUC-JP and not 7-bit.
  const std::string sjis = Encode("漢字テキスト\n", "CP932");
  struct Case {
    const char* what;
    std::string bytes;
    HintedCharset charset;
    KanjiCode kind;
    // Zero bytes have a verdict of their own, because they are valid UTF-8 and would not fail
    // decoding. DoesNotDecode covers the rest: three bytes leave UTF-16 half a unit, and 00 D8 is
    // the high surrogate D800 with 0074 after it instead of a low one.
    HintVerdict verdict;
    DecidedBy decidedBy;
  } cases[] = {
      {"sjis overrules the rule", kana, HintedCharset::ShiftJis, KC_SJIS, HintVerdict::Taken, DecidedBy::Hint},
      {"sjis file hinted utf-8", sjis, HintedCharset::Utf8, KC_SJIS, HintVerdict::DoesNotDecode,
       DecidedBy::Detectors},
      {"sjis file hinted euc-jp", sjis, HintedCharset::EucJp, KC_SJIS, HintVerdict::DoesNotDecode,
       DecidedBy::Detectors},
      {"8-bit file hinted ascii", sjis, HintedCharset::Ascii, KC_SJIS, HintVerdict::DoesNotDecode,
       DecidedBy::Detectors},
      {"a mark is part of the content under another charset", "\xFF\xFE\x42\x30"s, HintedCharset::Utf8, KC_UTF16LE,
       HintVerdict::DoesNotDecode, DecidedBy::Signature},
      {"odd UTF-16 is cut off", "t\0\n"s, HintedCharset::Utf16Le, KC_ASCII, HintVerdict::DoesNotDecode,
       DecidedBy::Detectors},
      {"lone surrogate", "\x00\xD8t\0"s, HintedCharset::Utf16Le, KC_UNKNOWN, HintVerdict::DoesNotDecode,
       DecidedBy::Detectors},
      {"NUL bytes under a byte charset", "a\0b\0\n\0"s, HintedCharset::Utf8, KC_UTF16LE_NOBOM, HintVerdict::NulBytes,
       DecidedBy::Detectors},
      {"ISO-2022-JP escape cut off", "\x1B$B\x30\x21\x1B(", HintedCharset::Iso2022Jp, KC_JIS,
       HintVerdict::DoesNotDecode, DecidedBy::Detectors},
      {"ISO-2022-JP left in two-byte mode at the end", "\x1B$B\x30\x21", HintedCharset::Iso2022Jp, KC_JIS,
       HintVerdict::Taken, DecidedBy::Hint},
  };
  for (const Case& c : cases) {
    const Opinions o = Decide(c.bytes, c.charset);
    EXPECT_EQ(o.hint, c.verdict) << c.what;
    EXPECT_EQ(o.decidedBy, c.decidedBy) << c.what;
    if (c.verdict != HintVerdict::Taken) {
      // Passed over: exactly the decision without a hint.
      const std::string padded = c.bytes + std::string(6, '\0');
      // The same bytes and padding as in Decide, so the hint is what differs between the two
      // calls.
      const Opinions plain =
          DecideKind(reinterpret_cast<const std::uint8_t*>(padded.data()), static_cast<std::uint32_t>(c.bytes.size()));
      EXPECT_EQ(o.kind, plain.kind) << c.what;
      // A refused hint must leave no trace in the other results either, not just in the kind.
      EXPECT_EQ(o.nulBytes, plain.nulBytes) << c.what;
    }
    // KC_UNKNOWN in a row means that the kind is not pinned. The lone surrogate row is then held
    // only to its verdict, its decider and the answer without a hint.
    if (c.kind != KC_UNKNOWN) {
      EXPECT_EQ(o.kind, c.kind) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarnwick
