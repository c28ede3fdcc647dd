// The legacy Japanese code detector: the recognisers' verdicts on small
// texts, the boundary bytes of each grammar, the error ratio, and a plain
// byte-by-byte reference run against the pair-stepping detector on seeded
// random input.
#include "detect/legacy_detector.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "detect/legacy_detector_reference.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

// Holds the detector to hand-written tables, to a plain reference and to its promise to stop at
// the terminator. Tables go through ExpectAll to Detect, which passes c_str() because
// DetectLegacyKind takes no length and relies on the closing zero. Random texts go to Detect and
// ReferenceLegacyKind alike and must give the same kind. The last test calls the detector
// directly, on text laid against an unreadable page.
KanjiCode Detect(const std::string& text) {
  return DetectLegacyKind(reinterpret_cast<const std::uint8_t*>(text.c_str()));
}

// Takes int so that values from 80 up can be listed in braces without a narrowing error, and so
// that a byte chosen at run time can be put in.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Being a std::string, it makes kEsc + "(B" a concatenation; with two literals the plus would not
// compile.
const std::string kEsc = "\x1B";

// The text is a std::string because one case holds a zero in its middle, with bytes after it that
// must not count.
struct Case {
  std::string text;
  KanjiCode kind;
  const char* why;
};

// Failures do not stop the loop, so one run reports all wrong rows. The dump is limited to 48
// bytes to keep the long texts readable.
void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(Detect(c.text), c.kind) << c.why << " [" << Hex(c.text.substr(0, 48)) << "]";
}

TEST(LegacyDetectorTest, AsciiAndTheTerminator) {
  // The case with a zero gives its length, 6, explicitly, or the string would end before the bytes
  // it is meant to hide. The repeated line has 29 bytes, so 400 of them make 11600 and reach into
  // a third block of 4096.
  ExpectAll({
      {"", KC_UNKNOWN, "empty"},
      {"\r\n\t", KC_UNKNOWN, "controls only: ASCII needs a printable byte"},
      {"hello\r\n", KC_ASCII, "7-bit text"},
      {kEsc + "(B", KC_ASCII, "ESC ( B alone designates nothing"},
      {std::string("abc\0\x82\xA0", 6), KC_ASCII, "nothing after the first zero counts"},
      {Repeat("plain text, line after line\r\n", 400), KC_ASCII, "over several blocks"},
  });
}

TEST(LegacyDetectorTest, JapaneseTextInEachCode) {
  const std::string text = "あいう漢字\r\n";
  // The two UTF-8 rows differ only in the line end. Without it the last byte, 97, is a lead still
  // waiting for its trail, and the Shift_JIS verdict earned earlier stands. With it, 0D is no
  // trail, the verdict is wiped, and LF is used up by the recovery.
  ExpectAll({
      {Encode(text, "CP932"), KC_SJIS, "Shift_JIS"},
      {Encode(text, "EUC-JP"), KC_EUC, "EUC-JP"},
      {Encode(text, "ISO-2022-JP"), KC_JIS, "ISO-2022-JP, ESC $ B ... ESC ( B"},
      {"あいう漢字", KC_SJIS, "UTF-8 reads as Shift_JIS pairs and katakana"},
      {text, KC_UNKNOWN, "...but in UTF-8 字 ends in 97, a lead byte, and 97 0D fails Shift_JIS"},
      {Encode("表示", "CP932"), KC_SJIS, "95 5C: a trail byte 5C is no backslash"},
  });
  // A line takes 49 bytes in CP932 and in EUC-JP: twenty two-byte characters, seven ASCII bytes
  // and CR LF. The odd length shifts each line against the word and block boundaries, so
  // characters straddle them.
  const std::string prose = Repeat("朝の港町に、汽笛と海鳥の声だけが残った。ABC 123\r\n", 300);
  ExpectAll({
      {Encode(prose, "CP932"), KC_SJIS, "long Shift_JIS"},
      {Encode(prose, "EUC-JP"), KC_EUC, "long EUC-JP"},
      {Encode(prose, "ISO-2022-JP"), KC_JIS, "long ISO-2022-JP"},
  });
}

TEST(LegacyDetectorTest, EscapeSequences) {
  const std::string kanji2 = "\x30\x42\x30\x44";  // two JIS X 0208 characters
  // Where JIS fails the answer is KC_ASCII, not KC_UNKNOWN, because escapes and two-byte codes are
  // all 7-bit and the ASCII verdict is still there to fall back on. The raw numbers in the reasons
  // are the recogniser's inner verdicts. They all come out as KC_JIS, so these rows cannot tell
  // one from another.
  ExpectAll({
      {kEsc + "$@" + kanji2 + kEsc + "(B", KC_JIS, "JIS C 6226-1978, raw 5"},
      {kEsc + "(Jabc", KC_JIS, "JIS X 0201 Roman, raw 2"},
      {kEsc + "(I123" + kEsc + "(B", KC_JIS, "JIS X 0201 katakana, raw 3"},
      {kEsc + "&@" + kEsc + "$B" + kanji2.substr(0, 2) + kEsc + "(B", KC_JIS, "1990 announcement, raw 9"},
      {kEsc + "$(D" + kanji2 + kEsc + "(B", KC_JIS, "JIS X 0212, raw 4"},
      {kEsc + "$B" + kanji2, KC_JIS, "two-byte mode left open at the end"},
      {kEsc + "$B\x30\x42\r\n", KC_ASCII, "two-byte mode runs into a line end: JIS fails"},
      {kEsc + "(Zabc", KC_ASCII, "an unknown escape fails JIS"},
      {kEsc + "$Babc", KC_JIS, "7-bit bytes after ESC $ B read as kanji"},
      {kEsc + "$B\x30\x42\x0E\x31\x32\x0F\x30\x44" + kEsc + "(B", KC_JIS, "SO and SI around katakana"},
      {kEsc + "(I\x60" + kEsc + "(B", KC_ASCII, "60 is not JIS X 0201 katakana"},
      {kEsc + "$B\x30\x42\x7F", KC_ASCII, "DEL in two-byte mode fails"},
      {kEsc + "$B\x30\x42" + kEsc + "(B\x82\xA0", KC_SJIS, "Shift_JIS takes precedence over JIS"},
  });
}

TEST(LegacyDetectorTest, ErrorRatio) {
  const std::string jisChar = "\x30\x42";
  // In the first row CR fails two-byte mode and LF is used up, which makes one reset. The second
  // ESC $ B is needed because the failure wiped the verdict. Then 1 * 100 / 11 is 9, below 12, so
  // the text is broken; with 8 characters it is 12, so it is data. In the EUC-JP rows the closing
  // F4 A5 also clears the Shift_JIS verdict that A4 had set; without it both codes would compete.
  ExpectAll({
      {kEsc + "$B" + Repeat(jisChar, 10) + "\r\n" + kEsc + "$B" + jisChar + kEsc + "(B", KC_BROKEN,
       "JIS: one reset in 11 characters"},
      {kEsc + "$B" + Repeat(jisChar, 7) + "\r\n" + kEsc + "$B" + jisChar + kEsc + "(B", KC_DATA,
       "JIS: one reset in 8 characters"},
      {kEsc + "$@" + Repeat(jisChar, 9) + "\r\n" + kEsc + "$@" + jisChar, KC_BROKEN, "1978 designation broken"},
      {kEsc + "&@" + kEsc + "$B" + Repeat(jisChar, 9) + "\r\n" + kEsc + "&@" + kEsc + "$B" + jisChar,
       KC_BROKEN, "1983 after the 1990 announcement, broken"},
      // Runs of 16 and 14 bytes in two-byte mode, at every offset from the
      // 8-byte words they are counted in: 11 resets in 96 and in 84 characters.
      {Repeat(kEsc + "$B" + Repeat(jisChar, 8) + "\r\n", 11) + kEsc + "$B" + Repeat(jisChar, 8) + kEsc + "(B",
       KC_BROKEN, "JIS: 11 resets in 96 characters"},
      {Repeat(kEsc + "$B" + Repeat(jisChar, 7) + "\r\n", 11) + kEsc + "$B" + Repeat(jisChar, 7) + kEsc + "(B",
       KC_DATA, "JIS: 11 resets in 84 characters"},
      {Repeat("\xF4\xA5", 9) + "\xA4\x41" + "abc" + "\xF4\xA5", KC_BROKEN, "EUC-JP: one reset, ten characters"},
      {Repeat("\xF4\xA5", 7) + "\xA4\x41" + "abc" + "\xF4\xA5", KC_DATA, "EUC-JP: one reset, eight characters"},
      {Repeat("\x82\xA0", 9) + "\x82\x20" + "a" + "\x82\xA0", KC_BROKEN, "Shift_JIS: one reset, ten characters"},
      {Repeat("\x82\xA0", 7) + "\x82\x20" + "a" + "\x82\xA0", KC_DATA, "Shift_JIS: one reset, eight characters"},
      {Repeat("\x82\xA0", 8) + "\xFF", KC_UNKNOWN, "a failure at the end leaves no verdict to adjust"},
  });
}

TEST(LegacyDetectorTest, EucJpAgainstShiftJis) {
  // In the fourth row both sides weigh 3 with one character: code set 3 counts 3, the Shift_JIS
  // pair 2 and the kana 1. Adding B0 A1 brings both weights to 5, but EUC-JP now has two
  // characters against one and wins. In the last row A4 41 fails EUC-JP, the next A4 is used up by
  // the recovery, and B3 is left as an unfinished lead, so EUC-JP has no verdict.
  ExpectAll({
      {"\xB1\xB2\xB3", KC_EUC, "ｱｲｳ in Shift_JIS: EUC-JP wins on characters"},
      {"\x8E\xB1\x8E\xB2\x8E\xB3", KC_EUC, "ｱｲｳ in EUC-JP"},
      {"\xE0\xA1\xE0\xA1", KC_EUCorSJIS, "equal weights and characters"},
      {"\x8F\xB0\xA1", KC_EUCorSJIS, "a code set 3 character against a Shift_JIS pair and a kana"},
      {"\x8F\xB0\xA1\xB0\xA1", KC_EUC, "code set 3 then code set 1"},
      {"\xA4\x41\xA4\xB3", KC_SJIS, "EUC-JP skips the byte after a failure and is left mid-character"},
  });
}

// Each limit is probed with neighbouring bytes, one inside and one outside. A failure in such
// short input shows as KC_UNKNOWN or as the other code's kind, never as KC_BROKEN, because the
// failing recogniser completes no character from which an error ratio could be taken.
TEST(LegacyDetectorTest, BoundaryBytes) {
  // Shift_JIS leads: L 40 is a character only when L is a lead byte (40 is
  // ASCII to EUC-JP, which fails on each of these bytes or on 40).
  struct Byte {
    // An int prints as a hex number in the failure message, where a char would print as a raw
    // byte.
    int value;
    KanjiCode kind;
  };
  for (const Byte& b : {Byte{0x80, KC_UNKNOWN}, Byte{0x81, KC_SJIS}, Byte{0x9F, KC_SJIS}, Byte{0xA0, KC_UNKNOWN},
                        Byte{0xE0, KC_SJIS}, Byte{0xEF, KC_SJIS}, Byte{0xF0, KC_UNKNOWN}, Byte{0xFC, KC_UNKNOWN}})
    EXPECT_EQ(Detect(Bytes({b.value, 0x40})), b.kind) << std::hex << "Shift_JIS lead " << b.value;
  // Shift_JIS trails after 81 (never an EUC-JP byte).
  for (const Byte& b : {Byte{0x3F, KC_UNKNOWN}, Byte{0x40, KC_SJIS}, Byte{0x7E, KC_SJIS}, Byte{0x7F, KC_UNKNOWN},
                        Byte{0x80, KC_SJIS}, Byte{0xA0, KC_SJIS}, Byte{0xFC, KC_SJIS}, Byte{0xFD, KC_UNKNOWN}})
    EXPECT_EQ(Detect(Bytes({0x81, b.value})), b.kind) << std::hex << "Shift_JIS trail " << b.value;
  // Half-width katakana: A1-DF alone are Shift_JIS (EUC-JP is left mid-character).
  for (const Byte& b : {Byte{0xA0, KC_UNKNOWN}, Byte{0xA1, KC_SJIS}, Byte{0xDF, KC_SJIS}, Byte{0xE0, KC_UNKNOWN}})
    EXPECT_EQ(Detect(Bytes({0x61, b.value})), b.kind) << std::hex << "lone byte " << b.value;
  // EUC-JP code set 1: F4 T is one character when T is A1-FE; Shift_JIS
  // fails on F4.
  for (const Byte& b : {Byte{0xA0, KC_UNKNOWN}, Byte{0xA1, KC_EUC}, Byte{0xFE, KC_EUC}, Byte{0xFF, KC_UNKNOWN}})
    EXPECT_EQ(Detect(Bytes({0xF4, b.value})), b.kind) << std::hex << "EUC-JP trail " << b.value;
  // SS2 takes A1-DF only; outside, Shift_JIS reads 8E T as a character.
  for (const Byte& b : {Byte{0xA0, KC_SJIS}, Byte{0xA1, KC_EUC}, Byte{0xDF, KC_EUC}, Byte{0xE0, KC_SJIS}})
    EXPECT_EQ(Detect(Bytes({0x8E, b.value})), b.kind) << std::hex << "SS2 " << b.value;
  // SS3 takes two bytes A1-FE; A0 and FF fail both, FE only Shift_JIS.
  for (const Byte& b : {Byte{0xA0, KC_UNKNOWN}, Byte{0xA1, KC_EUCorSJIS}, Byte{0xFE, KC_EUC}, Byte{0xFF, KC_UNKNOWN}})
    EXPECT_EQ(Detect(Bytes({0x8F, 0xA1, b.value})), b.kind) << std::hex << "SS3 second " << b.value;
  // EUC-JP leads next to SS2 and SS3 fail.
  for (int lead : {0x8D, 0x90})
    EXPECT_EQ(Detect(Bytes({lead, 0xA1, 0xA1})), KC_SJIS) << std::hex << "EUC-JP bad lead " << lead;
}

// Runs of one code with occasional foreign or damaged bytes, escape
// sequences of every kind, and lengths on both sides of the 4096-byte blocks.
std::string RandomText(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Both ends are included: range(0x81, 0x9F) draws one of 31 values.
  auto range = [&](int lo, int hi) { return static_cast<char>(lo + pick(hi - lo + 1)); };
  const int flavour = pick(5);
  // A third of the texts stay below 30 bytes, the empty one included, so that endings inside a
  // character or an escape come up often. The others reach 9999 bytes, which touches three blocks.
  const std::size_t length = pick(3) == 0 ? pick(30) : pick(10000);
  // The order counts: the ISO-2022-JP case draws from the first two entries for a proper kanji
  // designation and from all twelve for anything else. A new entry needs the 12 there raised.
  static const char* const escapes[] = {"\x1B$B", "\x1B$@", "\x1B(B", "\x1B(J", "\x1B(I", "\x1B$(D",
                                        "\x1B&@\x1B$B", "\x1B&@", "\x1B$", "\x1B(", "\x1Bx", "\x1B"};
  std::string s;
  while (s.size() < length) {
    // The noise byte runs from 1 to 255. A zero would end the text for both detectors and leave
    // the rest untested.
    if (pick(flavour == 4 ? 3 : 400) == 0) {
      s += static_cast<char>(1 + pick(255));
      continue;
    }
    switch (flavour) {
      case 0:  // Shift_JIS
        // Characters built in braces draw their bytes from left to right, a fixed order that keeps
        // the texts the same for a given seed. The trail is drawn from two ranges so as to leave
        // out 7F.
        if (pick(4) == 0) s += range(0x20, 0x7E);
        else if (pick(10) == 0) s += range(0xA1, 0xDF);
        else s += std::string{pick(2) ? range(0x81, 0x9F) : range(0xE0, 0xEF), pick(3) ? range(0x80, 0xFC) : range(0x40, 0x7E)};
        break;
      case 1:  // EUC-JP, all three code sets
        if (pick(4) == 0) s += range(0x20, 0x7E);
        else if (pick(10) == 0) s += std::string{'\x8E', range(0xA1, 0xDF)};
        else if (pick(10) == 0) s += std::string{'\x8F', range(0xA1, 0xFE), range(0xA1, 0xFE)};
        else s += std::string{range(0xA1, 0xFE), range(0xA1, 0xFE)};
        break;
      case 2:  // ISO-2022-JP: mostly well-formed lines, some escapes broken
        // Two times in three this is ESC $ B or ESC $ @. Otherwise it is any entry, including
        // unfinished and unknown escapes.
        if (pick(8) == 0) s += escapes[pick(3) ? pick(2) : pick(12)];
        else if (pick(12) == 0) s += pick(4) ? "\x1B(B\r\n" : pick(2) ? "\r\n" : "\x0E\x31\x0F";
        else s += std::string{range(0x21, 0x7E), range(0x21, 0x7E)};
        break;
      case 3:  // 7-bit text with controls
        // The upper range goes up to 7F, so DEL also turns up in the 7-bit text.
        s += pick(10) == 0 ? range(0x01, 0x1F) : range(0x20, 0x7F);
        break;
      default:  // anything but zero
        s += static_cast<char>(1 + pick(255));
        break;
    }
  }
  // The last step may overshoot, so this only ever shortens, and it can cut through a character or
  // an escape. It cannot pad with zeros.
  s.resize(length);
  return s;
}

TEST(LegacyDetectorTest, AgreesWithByteAtATimeReference) {
  std::mt19937 rng(77001);
  for (int i = 0; i < 4000; ++i) {
    std::string text = RandomText(rng);
    // Now and then a zero, which ends the text for the detector.
    if (i % 9 == 0 && !text.empty()) text[rng() % text.size()] = '\0';
    const KanjiCode want = ReferenceLegacyKind(text);
    ASSERT_EQ(Detect(text), want) << "case " << i << ", " << text.size() << " bytes";
    // Told the buffer's size, it finds the end and the escapes its own way.
    std::size_t examined = 0;
    ASSERT_EQ(DetectLegacyKind(reinterpret_cast<const std::uint8_t*>(text.c_str()), &examined, text.size()), want)
        << "case " << i << ", " << text.size() << " bytes, told the size";
    ASSERT_EQ(examined, std::strlen(text.c_str())) << "case " << i;
  }
}

// A text cut into stretches run on several threads is decided as in one
// run: texts of every flavour, long runs of one code (where stretches join)
// and noise (where they cannot), in stretches of a few kilobytes.
TEST(LegacyDetectorTest, StretchesOnThreadsDecideAsOneRun) {
  std::mt19937 rng(24024);
  for (int i = 0; i < 600; ++i) {
    std::string text;
    const std::size_t pieces = 1 + rng() % 12;
    for (std::size_t k = 0; k < pieces; ++k) {
      std::string piece = RandomText(rng);
      if (piece.find('\x1B') != std::string::npos && rng() % 4 != 0) continue;  // mostly without ESC
      text += piece;
    }
    // Now and then a zero, which ends the text for the detector.
    if (i % 7 == 0 && !text.empty()) text[rng() % text.size()] = '\0';
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
    SetLegacyDetectorThreads(1);
    const KanjiCode one = Detect(text);
    SetLegacyDetectorThreads(static_cast<unsigned>(2 + rng() % 7), 2048);
    const KanjiCode stretched = Detect(text);
    // Told the buffer's size, the stretches are cut before the end is known.
    std::size_t examined = 0;
    const KanjiCode bounded = DetectLegacyKind(bytes, &examined, text.size());
    SetLegacyDetectorThreads(1);
    ASSERT_EQ(stretched, one) << "case " << i << ", " << text.size() << " bytes";
    ASSERT_EQ(bounded, one) << "case " << i << ", " << text.size() << " bytes";
    ASSERT_EQ(examined, std::strlen(text.c_str())) << "case " << i;
    if (i % 50 == 0) {
      ASSERT_EQ(one, ReferenceLegacyKind(text)) << "case " << i;
    }
  }
}

// Texts one code reads without an error, decided without the other
// recogniser where its counts cannot win: the answer must be the whole
// run's. Shift_JIS and EUC-JP text with every share of half-width katakana
// (where EUC-JP's counts come close to Shift_JIS's and pass them), code set
// 3, lengths around the 64-byte windows, and now and then one stray byte.
TEST(LegacyDetectorTest, CleanTextsDecideAsTheWholeRun) {
  std::mt19937 rng(4242);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto range = [&](int lo, int hi) { return static_cast<char>(lo + pick(hi - lo + 1)); };
  int kinds[3] = {};  // SJIS, EUC, other: each must be met
  for (int i = 0; i < 6000; ++i) {
    const bool euc = pick(2) == 0;
    const int kanaShare = pick(101);  // percent of characters
    const std::size_t length = pick(4) == 0 ? 60 + pick(140) : pick(3000);
    std::string text;
    while (text.size() < length) {
      if (pick(6) == 0) {
        text += pick(3) == 0 ? std::string("\r\n") : std::string(1, range(0x20, 0x7E));
      } else if (pick(100) < kanaShare) {
        text += euc ? std::string{'\x8E', range(0xA1, 0xDF)} : std::string(1, range(0xA1, 0xDF));
      } else if (euc) {
        text += pick(40) == 0 ? std::string{'\x8F', range(0xA1, 0xFE), range(0xA1, 0xFE)}
                              : std::string{range(0xA1, 0xFE), range(0xA1, 0xFE)};
      } else {
        text += std::string{pick(2) ? range(0x81, 0x9F) : range(0xE0, 0xEF),
                            pick(3) ? range(0x80, 0xFC) : range(0x40, 0x7E)};
      }
    }
    // A stray byte: one that breaks a character or a code, or any.
    static const int kStray[] = {0x8E, 0x8F, 0x80, 0xA0, 0xFD, 0xFF, 0x0A, 0x41, 0x00, 0x1B};
    if (pick(6) == 0 && !text.empty())
      text[pick(static_cast<int>(text.size()))] = static_cast<char>(pick(3) ? kStray[pick(10)] : 1 + pick(255));
    if (pick(10) == 0 && !text.empty()) text.pop_back();  // a character cut off at the end
    const KanjiCode want = ReferenceLegacyKind(text);
    std::size_t examined = 0;
    ASSERT_EQ(DetectLegacyKind(reinterpret_cast<const std::uint8_t*>(text.c_str()), &examined, text.size()), want)
        << "case " << i << ", " << text.size() << " bytes: " << Hex(text.substr(0, 64));
    ASSERT_EQ(examined, std::strlen(text.c_str()));
    ++kinds[want == KC_SJIS ? 0 : want == KC_EUC ? 1 : 2];
  }
  for (int n : kinds) EXPECT_GT(n, 0);
}

// The files of the peer corpus, whole and cut at random places: told the
// buffer's size (where clean texts are decided by one recogniser), the
// detector answers as the byte-at-a-time reference does.
TEST(LegacyDetectorTest, PeerCorpusDecidesAsTheReference) {
  const std::filesystem::path corpus = std::filesystem::path(TARNWICK_SOURCE_DIR) / ".." / "shared" / "peer-corpus" / "files";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no peer corpus at " << corpus;
  std::mt19937 rng(1312);
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string whole = ReadBytes(entry.path().string());
    for (int cut = 0; cut < 4; ++cut) {
      const std::string text = cut == 0 || whole.empty() ? whole : whole.substr(rng() % whole.size());
      std::size_t examined = 0;
      ASSERT_EQ(DetectLegacyKind(reinterpret_cast<const std::uint8_t*>(text.c_str()), &examined, text.size()),
                ReferenceLegacyKind(text))
          << entry.path().filename() << " from byte " << whole.size() - text.size();
    }
  }
}

TEST(LegacyDetectorTest, ReadsNothingPastTheTerminator) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* base = static_cast<std::uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  // The second page is made unreadable, so even one byte read beyond the first ends the test with
  // a fault.
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  std::string longText;
  while (longText.size() < page - 64) longText += "\x82\xA0\x8A\xBF";
  // Apart from the plain ones, the texts end inside a character: after a Shift_JIS lead, and after
  // the first byte of a two-byte JIS code. These are the places where a detector working on pairs
  // would be tempted to read on.
  for (const std::string& text : {std::string("a"), std::string("\x82"), std::string("\x1B$B\x30"), longText,
                                  longText + "\x82"}) {
    // Places the text so that its terminator is the last readable byte. With a page of 4096 and
    // one byte of text, the text is at offset 4094 and the zero at 4095. The long text stops about
    // 64 bytes short of a page, which leaves room for the extra lead byte and the zero.
    std::uint8_t* at = base + page - text.size() - 1;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = 0;
    // The same text at its ordinary address gives the expected kind, so the check also shows that
    // alignment makes no difference.
    EXPECT_EQ(DetectLegacyKind(at), Detect(text)) << text.size() << " bytes";
  }
  munmap(base, 2 * page);
}

}  // namespace
}  // namespace tarnwick::testing
