// Charset kinds and the decision from a file's bytes: the names, the guess's
// names, each row of the combining table, and fewer opinions asked deciding
// the same.
#include <gtest/gtest.h>

#include <filesystem>

#include <random>

#include "detect/decide.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

// Fixed tables pin the kind names, the charsets and the two mapping functions that DecideKind's
// answer can be checked against. The last test then calls DecideKind in pairs on the same bytes,
// once asking only what it needs and once with its last argument true, and expects one kind from
// both. Its samples are fixed texts, corpus files when present, and seeded damage to these. The
// counter behind the made-up guesses is shared by both calls of a pair and must be rewound between
// them.
TEST(KanjiCodeNames, NamesAndCharsets) {
  EXPECT_EQ(std::u16string(KanjiCodeName(KC_UTF16LE_NOBOM)), u"KC_UTF16LE_NOBOM");
  EXPECT_EQ(std::u16string(KanjiCodeName(KC_EUCorSJIS)), u"KC_EUCorSJIS");
  // A value outside the known kinds borrows the name KC_UNKNOWN but not its charset: KC_UNKNOWN
  // itself gives "CP932" below, these give an empty string.
  for (KanjiCode outside : {-2, 14, 1000}) {
    EXPECT_EQ(std::u16string(KanjiCodeName(outside)), u"KC_UNKNOWN");
    EXPECT_STREQ(KanjiCodeCharset(outside), "");
  }
  const struct {
    KanjiCode kind;
    const char* charset;
  } charsets[] = {
      {KC_UNKNOWN, "CP932"}, {KC_EUCorSJIS, "CP932"}, {KC_ASCII, "UTF-8"},     {KC_JIS, "ISO-2022-JP-2"},
      {KC_EUC, "EUC-JP"},    {KC_SJIS, "CP932"},      {KC_BROKEN, ""},         {KC_DATA, ""},
      {KC_UTF16BE, "UTF-16BE"}, {KC_UTF16LE, "UTF-16LE"}, {KC_UTF16BE_NOBOM, "UTF-16BE"},
      {KC_UTF16LE_NOBOM, "UTF-16LE"}, {KC_UTF8, "UTF-8"}, {KC_UTF8N, "UTF-8"}, {KC_UTF7, "UTF-7"},
  };
  for (const auto& c : charsets) EXPECT_STREQ(KanjiCodeCharset(c.kind), c.charset) << c.kind;
}

TEST(DecideOnOpen, GuessNamesBecomeKinds) {
  // The s suffix keeps the zeros; as plain literals these strings would end at the first one.
  const std::string bom16be = "\xFE\xFF\0\0\0\0"s, bom16le = "\xFF\xFE\0\0\0\0"s, bom8 = "\xEF\xBB\xBF\0\0\0"s;
  const auto* be = reinterpret_cast<const std::uint8_t*>(bom16be.data());
  const auto* le = reinterpret_cast<const std::uint8_t*>(bom16le.data());
  const auto* u8 = reinterpret_cast<const std::uint8_t*>(bom8.data());
  // The name "UTF-16" leaves the byte order open, so the first two bytes settle it: FE FF is
  // big-endian, FF FE little-endian, and EF BB gives no kind.
  EXPECT_EQ(KindFromGuessName("UTF-16", be, 2), KC_UTF16BE);
  EXPECT_EQ(KindFromGuessName("UTF-16", le, 2), KC_UTF16LE);
  EXPECT_EQ(KindFromGuessName("UTF-16", u8, 3), KC_UNKNOWN);
  EXPECT_EQ(KindFromGuessName("UTF-8", u8, 3), KC_UTF8);
  EXPECT_EQ(KindFromGuessName("UTF-8", be, 2), KC_UTF8N);
  EXPECT_EQ(KindFromGuessName("EUC-JP", be, 2), KC_EUC);
  EXPECT_EQ(KindFromGuessName("ISO-2022-JP", be, 2), KC_JIS);
  EXPECT_EQ(KindFromGuessName("Shift_JIS", be, 2), KC_SJIS);
  // Names match by exact case: "Shift_JIS" is KC_SJIS above, "shift_jis" is nothing.
  for (const char* other : {"UTF-32", "", "shift_jis", "BINARY"}) EXPECT_EQ(KindFromGuessName(other, be, 2), KC_UNKNOWN);
}

TEST(DecideOnOpen, EveryRowOfTheCombiningTable) {
  // Each row holds the three arguments in call order, then the result. Under KC_UTF8N the third
  // can tip the balance: KC_JIS second wins only when the third is KC_JIS too, and with KC_UNKNOWN
  // third the result stays KC_UTF8N.
  const struct {
    KanjiCode u, l, n, kind;
  } rows[] = {
      {KC_UNKNOWN, KC_UNKNOWN, KC_EUC, KC_EUC},         {KC_UNKNOWN, KC_BROKEN, KC_SJIS, KC_SJIS},
      {KC_UNKNOWN, KC_DATA, KC_UNKNOWN, KC_UNKNOWN},    {KC_UNKNOWN, KC_EUCorSJIS, KC_EUC, KC_SJIS},
      {KC_UNKNOWN, KC_ASCII, KC_UNKNOWN, KC_ASCII},     {KC_UNKNOWN, KC_JIS, KC_SJIS, KC_JIS},
      {KC_UNKNOWN, KC_EUC, KC_SJIS, KC_EUC},            {KC_UNKNOWN, KC_SJIS, KC_EUC, KC_SJIS},
      {KC_UTF8N, KC_JIS, KC_JIS, KC_JIS},               {KC_UTF8N, KC_JIS, KC_UNKNOWN, KC_UTF8N},
      {KC_UTF8N, KC_ASCII, KC_UTF8N, KC_UTF8N},         {KC_UTF8N, KC_ASCII, KC_UNKNOWN, KC_ASCII},
      {KC_UTF8N, KC_ASCII, KC_JIS, KC_ASCII},           {KC_UTF8N, KC_SJIS, KC_SJIS, KC_UTF8N},
      {KC_UTF8, KC_SJIS, KC_SJIS, KC_UTF8},             {KC_UTF7, KC_ASCII, KC_UNKNOWN, KC_UTF7},
      {KC_UTF16BE, KC_UNKNOWN, KC_UNKNOWN, KC_UTF16BE}, {KC_UTF16LE, KC_EUC, KC_EUC, KC_UTF16LE},
      {KC_UTF16BE_NOBOM, KC_SJIS, KC_SJIS, KC_UTF16BE_NOBOM},
      {KC_UTF16LE_NOBOM, KC_ASCII, KC_UNKNOWN, KC_UTF16LE_NOBOM},
  };
  for (const auto& r : rows) EXPECT_EQ(CombineOpinions(r.u, r.l, r.n), r.kind) << r.u << " " << r.l << " " << r.n;
}

// Asking only the opinions the table still needs decides exactly as asking
// all three, for text in every charset, damaged text, mixtures and noise,
// with the real guess and with guesses that name anything.
TEST(DecideOnOpen, AskingFewerOpinionsDecidesTheSame) {
  const std::string text = "日本語のテキスト、ｶﾀｶﾅ and ASCII 123。\r\n二行目です。\n";
  std::vector<std::string> samples = {"", "plain ASCII\n", "\x1B$B$\"\x1B(B\n"};
  for (const char* charset : {"CP932", "EUC-JP", "UTF-8", "UTF-16LE", "UTF-16BE", "UTF-7"})
    samples.push_back(Encode(text + text, charset));
  // A text of its own, since ISO-2022-JP has no half-width katakana and the text above does.
  samples.push_back(Encode("日本語のテキスト and ASCII。\r\n二行目です。\n", "ISO-2022-JP"));
  samples.push_back("\xEF\xBB\xBF" + text);
  // UTF-8 beside escape sequences, and the files of the peer corpus.
  samples.push_back(Encode(text, "UTF-8") + Encode("日本語\n", "ISO-2022-JP"));
  samples.push_back(Encode("日本語\n", "ISO-2022-JP") + "\xC3\xA9\n");
  // A five-byte form that neither EUC-JP nor Shift_JIS reads: ISO-2022-JP
  // to the legacy detector although a byte is high.
  samples.push_back(Encode("日本語\n", "ISO-2022-JP") + "\xF8\x88\x80\x80\x80\n");
  const std::filesystem::path corpus = std::filesystem::path(TARNWICK_SOURCE_DIR) / ".." / "shared" / "peer-corpus" / "files";
  // Without the corpus the test still runs, but the seeded rounds below then draw from fewer
  // samples and so make other texts.
  if (std::filesystem::exists(corpus))
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) samples.push_back(ReadBytes(entry.path().string()));
  std::mt19937 random(20261216);
  // Taken before the loop, so that damage is done to the originals and not to earlier damaged
  // samples, which case 2 could otherwise keep growing.
  const std::size_t originals = samples.size();
  for (int round = 0; round < 3000; ++round) {
    std::string s = samples[random() % originals];
    switch (random() % 4) {
      // The new length is below the old one, so at least one byte goes: five bytes leave zero to
      // four, perhaps ending inside a character.
      case 0: if (!s.empty()) s.resize(random() % s.size()); break;                       // cut anywhere
      case 1: for (int k = 0; k < 3 && !s.empty(); ++k) s[random() % s.size()] = static_cast<char>(random()); break;
      case 2: s += samples[random() % originals]; break;                                     // two charsets
      default: s.assign(random() % 64, '\0'); for (char& c : s) c = static_cast<char>(random()); break;
    }
    samples.push_back(s);
  }
  static const char* const kNames[] = {"", "ASCII", "UTF-8", "UTF-16", "EUC-JP", "Shift_JIS", "ISO-2022-JP", "UTF-32"};
  static std::size_t pick = 0;
  // The 8 is the length of kNames, here and in the message below; a name added there needs both
  // changed.
  auto anyName = [](const std::uint8_t*, std::size_t) { return kNames[pick++ % 8]; };
  for (const std::string& sample : samples) {
    // The six zeros lie beyond size, so a read just past the sample stays inside the buffer.
    std::string padded = sample + std::string(6, '\0');
    const auto* data = reinterpret_cast<const std::uint8_t*>(padded.data());
    const auto size = static_cast<std::uint32_t>(sample.size());
    EXPECT_EQ(DecideKind(data, size).kind, DecideKind(data, size, nullptr, true).kind) << Hex(sample);
    // With pick at 13, a call that asks gets kNames[5], "Shift_JIS". The first call may not ask at
    // all, so the counter cannot be trusted to have moved by one.
    const std::size_t before = pick;
    const KanjiCode fewer = DecideKind(data, size, anyName).kind;
    pick = before;  // the same name for both, whether or not the first asked for it
    EXPECT_EQ(fewer, DecideKind(data, size, anyName, true).kind) << Hex(sample) << " guess " << kNames[before % 8];
    // One step for each sample, however often the guess was asked, so the names keep rotating over
    // the samples.
    pick = before + 1;
  }
}

}  // namespace
}  // namespace tarnwick::testing
