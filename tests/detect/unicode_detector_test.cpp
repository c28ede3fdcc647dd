// The Unicode detector: marks, UTF-8 boundaries, UTF-16 without a mark,
// UTF-7, a byte-at-a-time reference run against the word-at-a-time detector on
// seeded random input, and a guard page behind the padding.
#include "detect/unicode_detector.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "detect/repertoire.h"
#include "detect/unicode_detector_reference.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

// The detector's contract: content followed by six zero bytes.
KanjiCode Detect(const std::string& bytes) {
  std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
  padded.resize(bytes.size() + 6, 0);
  return DetectUnicodeKind(padded.data(), static_cast<std::uint32_t>(bytes.size()));
}

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

struct Case {
  std::string bytes;
  KanjiCode kind;
  const char* why;
};

// The quick question whether a text is UTF-7, with the same padding.
bool DetectsUtf7Padded(const std::string& bytes) {
  std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
  padded.resize(bytes.size() + 6, 0);
  return DetectsUtf7(padded.data(), static_cast<std::uint32_t>(bytes.size()));
}

void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Detect(c.bytes), c.kind) << c.why << " [" << Hex(c.bytes) << "]";
    EXPECT_EQ(DetectsUtf7Padded(c.bytes), c.kind == KC_UTF7) << c.why << " [" << Hex(c.bytes) << "]";
  }
}

TEST(UnicodeDetectorTest, DataMarksAndSignatures) {
  ExpectAll({
      {Bytes({0x00}), KC_DATA, "a single zero byte"},
      {Bytes({0x00, 0x00, 0x61, 0x62, 0x63}), KC_DATA, "begins 00 00"},
      {Bytes({0x00, 0x00}), KC_DATA, "only 00 00"},
      {Bytes({0x41, 0x00, 0x00, 0x00}), KC_UNKNOWN, "U+0000 is in neither repertoire"},
      {Bytes({0xEF, 0xBB, 0xBF}), KC_UTF8, "UTF-8 signature alone"},
      {Bytes({0xEF, 0xBB, 0xBF, 0xE3, 0x81, 0x82}), KC_UTF8, "signature and valid UTF-8"},
      {Bytes({0xEF, 0xBB, 0xBF, 0x82, 0xA0}), KC_UNKNOWN, "signature, invalid, odd size"},
      {Bytes({0xEF, 0xBB}), KC_UNKNOWN, "a cut-off signature is not UTF-8"},
      {Bytes({0xFE, 0xFF}), KC_UTF16BE, "big-endian mark alone"},
      {Bytes({0xFF, 0xFE}), KC_UTF16LE, "little-endian mark alone"},
      {Bytes({0xFF, 0xFE, 0x00, 0xD8, 0x00, 0xD8}), KC_UTF16LE, "the mark decides when both chains drop out"},
      {Bytes({0xFE, 0xFF, 0x0D, 0x0A}), KC_UTF16BE, "the mark decides whatever follows"},
      {Bytes({0xFE, 0xFF, 0x00}), KC_UNKNOWN, "mark with an odd size"},
      {Bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), KC_UNKNOWN, "mark with an odd size"},
      {Bytes({0xFF, 0xFE, 0xFE, 0xFF}), KC_UTF16LE, "the first mark counts"},
  });
}

TEST(UnicodeDetectorTest, Utf16WithoutMark) {
  const std::u16string text = U16("あいう abc\r\n");
  std::string be;
  for (char16_t u : text) {
    be += static_cast<char>(u >> 8);
    be += static_cast<char>(u & 0xFF);
  }
  ExpectAll({
      {Utf16Le(text), KC_UTF16LE_NOBOM, "あいう abc CR LF little-endian"},
      {be, KC_UTF16BE_NOBOM, "the same big-endian"},
      {Bytes({0x0D, 0x00, 0x0A, 0x00, 0x0D, 0x00, 0x0A, 0x00}), KC_UTF16LE_NOBOM, "CR LF CR LF"},
      {Bytes({0x00, 0x41, 0x00, 0x42}), KC_UTF16BE_NOBOM, "AB big-endian"},
      {Bytes({0x30, 0x42, 0x30, 0x44, 0x30, 0x46}), KC_UTF8N, "あいう big-endian is 7-bit, so valid UTF-8"},
      {Bytes({0x22, 0x6F, 0x57, 0x5B}), KC_UTF8N, "漢字 little-endian likewise"},
      {Bytes({0x00, 0x30, 0x00, 0x30}), KC_UNKNOWN, "members both ways never settle"},
      {Bytes({0x30, 0x00, 0x30, 0x00}), KC_UNKNOWN, "members both ways never settle"},
      {Bytes({0x00, 0x41, 0x00, 0x41, 0x81}), KC_UNKNOWN, "an odd size rules UTF-16 out"},
      // 00 41 settles big-endian; 30 00 is a member both ways; 0D 0A is not
      // a member, so both chains end and nothing is left.
      {Bytes({0x00, 0x41, 0x30, 0x00, 0x0D, 0x0A}), KC_UNKNOWN, "a settled chain ends"},
      // E0 00 is U+E000: eucJP-ms only, so only one chain survives.
      {Bytes({0x00, 0x41, 0xE0, 0x00}), KC_UTF16BE_NOBOM, "one chain suffices"},
      // 41 00 settles both little-endian; 00 E0 (U+E000 read little-endian)
      // ends the code page 932 chain only.
      {Bytes({0x41, 0x00, 0x00, 0xE0}), KC_UTF16LE_NOBOM, "one chain suffices, little-endian"},
  });
}

TEST(UnicodeDetectorTest, ChainsThatDisagreeFavourBigEndian) {
  // 00 82: U+8200 is JIS X 0212 only, so eucJP-ms settles little-endian while
  // code page 932 stays unsettled. 00 01: U+0001 settles code page 932
  // big-endian, and U+0100 (JIS X 0212) keeps eucJP-ms little-endian.
  ASSERT_EQ(Cp932Set::ByteOrderVote(0x0082, 0), 0);
  ASSERT_EQ(EucJpMsSet::ByteOrderVote(0x0082, 0), 'L');
  ASSERT_EQ(Cp932Set::ByteOrderVote(0x0001, 0), 'B');
  ASSERT_EQ(EucJpMsSet::ByteOrderVote(0x0001, 'L'), 'L');
  EXPECT_EQ(Detect(Bytes({0x00, 0x82, 0x00, 0x01})), KC_UTF16BE_NOBOM);
}

TEST(UnicodeDetectorTest, Utf8SequenceBoundaries) {
  ExpectAll({
      {"hello world\r\n", KC_UTF8N, "7-bit text"},
      {"A", KC_UTF8N, "one byte"},
      {"ab", KC_UTF8N, "two bytes"},
      {Bytes({0x01}), KC_UTF8N, "the lowest one-byte form"},
      {Bytes({0x7F}), KC_UTF8N, "the highest one-byte form"},
      {Bytes({0x80}), KC_UNKNOWN, "a stray continuation byte"},
      {Bytes({0x82}), KC_UNKNOWN, "a stray continuation byte"},
      {Bytes({0xBF}), KC_UNKNOWN, "a stray continuation byte"},
      {Bytes({0xC0, 0x80}), KC_UTF8N, "an overlong form passes"},
      {Bytes({0xDF, 0xBF}), KC_UTF8N, "the last two-byte lead"},
      {Bytes({0xC3, 0x7F, 0x61}), KC_UNKNOWN, "7F is no continuation"},
      {Bytes({0xC3, 0xC0, 0x61}), KC_UNKNOWN, "C0 is no continuation"},
      {Bytes({0xE0, 0x80, 0x80}), KC_UTF8N, "the first three-byte lead"},
      {Bytes({0xED, 0xA0, 0x80}), KC_UTF8N, "a surrogate passes"},
      {Bytes({0xEF, 0xBF, 0xBF}), KC_UTF8N, "the last three-byte lead"},
      {Bytes({0xF0, 0x80, 0x80, 0x80}), KC_UTF8N, "the first four-byte lead"},
      {Bytes({0xF7, 0xBF, 0xBF, 0xBF}), KC_UTF8N, "the last four-byte lead"},
      {Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), KC_UTF8N, "a five-byte form passes"},
      {Bytes({0xFB, 0xBF, 0xBF, 0xBF, 0xBF}), KC_UTF8N, "the last five-byte lead"},
      {Bytes({0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}), KC_UTF8N, "a six-byte form passes"},
      {Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), KC_UTF8N, "the last six-byte lead"},
      {Bytes({0xFE, 0x80, 0x80}), KC_UNKNOWN, "FE is never UTF-8"},
      {Bytes({0xFF, 0x80, 0x80}), KC_UNKNOWN, "FF is never UTF-8"},
      {Bytes({0x61, 0xE3, 0x81}), KC_UNKNOWN, "a sequence cut off by the end"},
      {Bytes({0xFC, 0x80, 0x80, 0x80, 0x80}), KC_UNKNOWN, "a six-byte sequence cut off"},
      {Bytes({0x61, 0x62, 0x63, 0x00, 0x64, 0x65, 0x66}), KC_UNKNOWN, "a zero byte inside"},
      {Bytes({0xE3, 0x81, 0x82, 0xE3, 0x81}), KC_UNKNOWN, "cut off after a whole character"},
  });
  // The same boundaries across the eight-byte words and the 4096-byte blocks
  // the detector walks: a three-byte character at every offset around them,
  // whole or cut off. Broken cases get an odd size, which rules UTF-16 out.
  auto odd = [](std::string s) { return s.size() % 2 == 0 ? s + "y" : s; };
  for (std::size_t prefix : {0u, 5u, 6u, 7u, 8u, 4090u, 4093u, 4094u, 4095u, 4096u}) {
    const std::string ascii(prefix, 'x');
    const std::string a = "\xE3\x81\x82";
    EXPECT_EQ(Detect(ascii + a), KC_UTF8N) << prefix;
    EXPECT_EQ(Detect(ascii + a + "y"), KC_UTF8N) << prefix;
    EXPECT_EQ(Detect(odd(ascii + a.substr(0, 2) + "y")), KC_UNKNOWN) << prefix;
    EXPECT_EQ(Detect(odd(ascii + "\x82" + "y")), KC_UNKNOWN) << prefix;
    EXPECT_EQ(Detect(ascii + "\xFC\x80\x80\x80\x80\x80"), KC_UTF8N) << prefix;
    EXPECT_EQ(Detect(odd(ascii + "\xFC\x80\x80\x80\x80")), KC_UNKNOWN) << prefix;
  }
}

TEST(UnicodeDetectorTest, Utf7) {
  ExpectAll({
      {"+AAA-", KC_UTF7, "tally 8 of 10"},
      {"a+ZeVnLIqe-", KC_UTF7, "tally 19 of 22"},
      {"a+b", KC_UTF8N, "tally 4 of 6"},
      {"x++", KC_UTF8N, "'+' in a shift counts 1"},
      {"+AB", KC_UTF7, "tally 5 of 6: an open shift at the end is fine"},
      {"+AB.", KC_UTF8N, "'.' in a shift ends the check"},
      {"+AB-.", KC_UTF8N, "after '-' the same '.' counts 1: tally 7 of 10"},
      {"+ABCD-.", KC_UTF7, "tally 11 of 14"},
      {"+ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-", KC_UTF7, "the whole alphabet"},
  });
  // A long message: most bytes base64 letters inside shifts, over several
  // blocks, with 7-bit text between the shifts.
  std::string message;
  for (int i = 0; i < 800; ++i) message += "Hi +MEIwRDBG- ok +MEIwRDBGMEgwSg-\r\n";
  EXPECT_EQ(Detect(message), KC_UTF7);
  EXPECT_EQ(Detect(message + "\xC3\xA9"), KC_UTF8N) << "a two-byte character ends UTF-7, not UTF-8";
  EXPECT_EQ(Detect(message + "+\x7F"), KC_UTF8N) << "DEL inside a shift ends UTF-7";
  EXPECT_TRUE(DetectsUtf7Padded(message));
  EXPECT_FALSE(DetectsUtf7Padded(message + "\xC3\xA9"));
  // UTF-7 by its tally, but a zero byte in it: the detector's data and
  // UTF-8 rules still decide.
  EXPECT_FALSE(DetectsUtf7Padded(message + std::string(1, '\0') + "x"));
  EXPECT_FALSE(DetectsUtf7Padded(std::string(2, '\0') + message));
  // A shift of 40 letters (sixteen at a time where they come in runs) and
  // plain bytes around it: tally 2 x 40 + 2 + P of 2 x (42 + P) reaches
  // three quarters exactly at P = 38.
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  for (int plain : {38, 39}) {
    const std::string text = std::string(static_cast<std::size_t>(plain) / 2, 'x') + "+" + letters + "-" +
                             std::string(static_cast<std::size_t>(plain) - static_cast<std::size_t>(plain) / 2, 'y');
    EXPECT_EQ(Detect(text), plain == 38 ? KC_UTF7 : KC_UTF8N) << plain << " plain bytes";
  }
}

TEST(UnicodeDetectorTest, JapaneseTextInEveryEncoding) {
  const std::string text = "あいう漢字、テキスト。\r\nかな ABC 123\r\n";
  ExpectAll({
      {text, KC_UTF8N, "UTF-8"},
      {"\xEF\xBB\xBF" + text, KC_UTF8, "UTF-8 with signature"},
      {Encode(text, "CP932"), KC_UNKNOWN, "Shift_JIS is for the legacy detector"},
      {Encode(text, "EUC-JP"), KC_UNKNOWN, "EUC-JP likewise"},
      {Encode("あいう\r\n", "CP932"), KC_UNKNOWN, "Shift_JIS あいう CR LF"},
      {Encode(text, "UTF-16LE"), KC_UTF16LE_NOBOM, "UTF-16LE"},
      {Encode(text, "UTF-16BE"), KC_UTF16BE_NOBOM, "UTF-16BE"},
      {"\xFF\xFE" + Encode(text, "UTF-16LE"), KC_UTF16LE, "UTF-16LE with mark"},
      {"\xFE\xFF" + Encode(text, "UTF-16BE"), KC_UTF16BE, "UTF-16BE with mark"},
  });
}

// Input that keeps each check alive for a while: UTF-8 sequences of every
// length, UTF-16 text in both orders, UTF-7 shifts, with occasional damage.
std::string RandomInput(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int flavour = pick(4);
  std::size_t length = pick(3) == 0 ? pick(40) : pick(9000);
  if (flavour == 1 && pick(8) != 0) length &= ~std::size_t{1};  // mostly whole units
  const bool bigEndian = pick(2) == 0;
  std::string s;
  if (pick(8) == 0) s += pick(2) ? "\xFE\xFF" : "\xFF\xFE";
  if (pick(8) == 0) s += "\xEF\xBB\xBF";
  const char* jp[] = {"あ", "漢", "字", "ア", "。", "\xEF\xBD\xB1", "\xF0\x9F\x98\x80", "\xC3\xA9"};
  while (s.size() < length) {
    const int damage = pick(flavour == 3 ? 4 : 3000);
    if (damage == 0) {
      s += static_cast<char>(pick(256));
      continue;
    }
    switch (flavour) {
      case 0:  // UTF-8, every sequence length, the long forms too
        if (pick(3) == 0) s += static_cast<char>(0x20 + pick(0x5F));
        else if (pick(20) == 0) s += Bytes({0xF8 + pick(4), 0x80 + pick(64), 0x80, 0xBF, 0x80 + pick(64)});
        else if (pick(20) == 0) s += Bytes({0xFC + pick(2), 0x80, 0x80 + pick(64), 0x80, 0xBF, 0x80});
        else s += jp[pick(8)];
        break;
      case 1: {  // UTF-16 in one order, now and then a unit of the other
        static const char16_t units[] = {u'あ', u'漢', u'A', u'\r', u'\n', u' ', u'。', 0xE000, 0x007F, 0xFF5E};
        const char16_t u = units[pick(10)];
        const bool big = pick(200) == 0 ? !bigEndian : bigEndian;
        s += static_cast<char>(big ? u >> 8 : u & 0xFF);
        s += static_cast<char>(big ? u & 0xFF : u >> 8);
        break;
      }
      case 2: {  // UTF-7: shifts of base64 letters between 7-bit text
        static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        static const char* const plain[] = {"hi ", "\r\n", "ok.", "a-b", "+", ".", "-"};
        if (pick(5) < 3) {
          s += '+';
          for (int n = 2 + pick(pick(2) ? 15 : 60); n > 0; --n) s += kBase64[pick(64)];
          if (pick(4) != 0) s += '-';
        } else {
          s += plain[pick(7)];
        }
        break;
      }
      default:  // anything
        s += static_cast<char>(pick(256));
        break;
    }
  }
  s.resize(length);
  return s;
}

TEST(UnicodeDetectorTest, AgreesWithByteAtATimeReference) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 4000; ++i) {
    const std::string input = RandomInput(rng);
    const KanjiCode want = ReferenceUnicodeKind(input);
    ASSERT_EQ(Detect(input), want) << "case " << i << ", " << input.size() << " bytes";
    ASSERT_EQ(DetectsUtf7Padded(input), want == KC_UTF7) << "case " << i << ", " << input.size() << " bytes";
  }
}

// Content placed so that its six zero bytes end exactly at a page that may not
// be touched: a read beyond them is a fault, not a silent success.
class GuardedBuffer {
 public:
  GuardedBuffer() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<std::uint8_t*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ != MAP_FAILED) mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedBuffer() {
    if (base_ != MAP_FAILED) munmap(base_, 2 * page_);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool ok() const { return base_ != MAP_FAILED; }
  std::size_t capacity() const { return page_; }

  // Copies bytes followed by `padding` zero bytes to end at the guard.
  const std::uint8_t* Place(const std::string& bytes, std::size_t padding) {
    std::uint8_t* at = base_ + page_ - bytes.size() - padding;
    std::memcpy(at, bytes.data(), bytes.size());
    std::memset(at + bytes.size(), 0, padding);
    return at;
  }

 private:
  std::size_t page_ = 0;
  std::uint8_t* base_ = static_cast<std::uint8_t*>(MAP_FAILED);
};

TEST(UnicodeDetectorTest, NeverReadsPastTheSixZeroBytes) {
  GuardedBuffer guard;
  ASSERT_TRUE(guard.ok());
  std::string longText;
  while (longText.size() < guard.capacity() - 16) longText += "あ";
  const std::string cases[] = {
      Bytes({0xFC}),
      Bytes({0x61, 0xFC}),
      Bytes({0x61, 0xFC, 0x80, 0x80, 0x80, 0x80}),
      Bytes({0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}),
      Bytes({0xE3, 0x81}),
      Bytes({0x00, 0x41, 0x00, 0x42}),
      "+AAA",
      "hello",
      longText,
      longText + "\xFC\x80\x80\x80",
      longText.substr(0, longText.size() - 1),
      Encode("あいう漢字\r\n", "UTF-16LE"),
  };
  for (const std::string& bytes : cases) {
    if (bytes.size() + 6 > guard.capacity()) continue;
    const std::uint8_t* data = guard.Place(bytes, 6);
    EXPECT_EQ(DetectUnicodeKind(data, static_cast<std::uint32_t>(bytes.size())), Detect(bytes))
        << Hex(bytes.substr(0, 16));
  }
}

}  // namespace
}  // namespace tarnwick::testing
