// Replacing only what changed in a line: the bytes around an edit stay as
// they were in every kind, duplicate codes and codes that other converters
// read as variants included; the shift state is right at the borders of the
// new span; and random edits keep every byte outside the pieces they touch.
#include <gtest/gtest.h>

#include <random>

#include "document/converter.h"
#include "document/line_splice.h"
#include "document/mapping_variants.h"
#include "document/text_file.h"
#include "document/utf7.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

// The encoder of a document of the kind, from the test's own iconv calls.
TextEncoder EncoderFor(KanjiCode kind) {
  return [kind](std::u16string_view text, std::string& out) {
    if (IsUtf16LittleEndian(kind)) {
      out = Utf16Le(text);
    } else if (kind == KC_UTF7) {
      out = EncodeUtf7(text);
    } else if (kind == KC_JIS) {
      // ASCII as itself, as documents write it (see replace_line.cpp).
      out.clear();
      for (std::size_t i = 0, j = 0; i < text.size(); i = j) {
        for (j = i; j < text.size() && (text[j] < 0x80) == (text[i] < 0x80);) ++j;
        out += text[i] < 0x80 ? U8(text.substr(i, j - i)) : Encode(U8(text.substr(i, j - i)), "ISO-2022-JP-2");
      }
    } else {
      out = Encode(U8(text), KanjiCodeCharset(kind));
    }
    return true;
  };
}

// The line's text as the conversion library reads it whole.
std::u16string Decoded(KanjiCode kind, std::string_view bytes) {
  std::u16string text;
  if (IsUtf16LittleEndian(kind)) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return text;
  }
  EXPECT_TRUE(DecodeToUtf16(KanjiCodeCharset(kind), bytes.data(), bytes.size(), text)) << Hex(bytes);
  return text;
}

bool SameUpToVariants(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameOrVariant);
}

struct WordCase {
  const char* why;
  KanjiCode kind;
  std::string before, word, after;     // the line's bytes around the word and the word's
  std::u16string shownBefore, shownAfter;  // as a grep shows them, through its own tables
  std::u16string shownWord, newWord;
};

// One word of a line is edited; the grep that showed the line read some of
// its characters through other tables than ours. Every byte outside the word
// stays, the line reads as the new text, and the unedited text changes nothing.
TEST(LineSpliceTest, EditingOneWordKeepsEveryByteAroundIt) {
  const WordCase cases[] = {
      {"CP932: NEC and IBM duplicates, ～ shown as 〜", KC_SJIS,
       "\xFA\x59" "1" "\xED\x40" "\xEE\xF9" "\x81\x60", "\x82\xC5\x82\xB7", "\x81\x42\x87\x54",
       u"№1纊￢〜", u"。Ⅰ", u"です", u"でした"},
      {"EUC-JP: 〜 − ‖ as the WHATWG tables show them, JIS X 0212, half-width kana", KC_EUC,
       Encode("価格は100", "EUC-JP") + "\xA1\xC1" + Encode("200円", "EUC-JP"), "\xA4\xC7\xA4\xB9",
       "\xA1\xDD\xA1\xC2\x8F\xA2\xB7\x8E\xB1", u"価格は100～200円", u"－∥～ｱ", u"です", u"でした"},
      {"ISO-2022-JP: JIS X 0212, half-width kana, JIS-Roman, the edit inside a two-byte run", KC_JIS,
       "\x1B$B!A\x1B(Babc\x1B$(D\"7\x1B(I1\x1B(B \x1B$B$G", "$9", "!]\x1B(J\\\x1B(B.",
       u"～abc～ｱ で", u"－¥.", u"す", u"した"},
      {"ISO-2022-JP: an ASCII word between kanji", KC_JIS, "\x1B$B4A\x1B(B ", "word",
       " \x1B$B;z\x1B(B", u"漢 ", u" 字", u"word", u"語"},
      {"UTF-7: a run that could be shorter, a run closed by a blank", KC_UTF7, "+AGEAYgBj- ", "word",
       " +ZeVnLA.!", u"abc ", u" 日本.!", u"word", u"text"},
      {"UTF-7: the word is the second group of a run", KC_UTF7, "+MEIwRDBG", "MEgwSjBL-", "",
       u"あいう", u"", u"えおか", u"えおき"},
      {"UTF-8", KC_UTF8N, "a\xE3\x80\x9C", "\xE3\x81\xA7\xE3\x81\x99", "\xE3\x80\x82", u"a〜", u"。", u"です",
       u"でした"},
      {"UTF-16LE with a surrogate pair", KC_UTF16LE, Utf16Le(u"№〜"), Utf16Le(u"です"), Utf16Le(u"\U0001F600。"),
       u"№〜", u"\U0001F600。", u"です", u"でした"},
      {"UTF-16BE", KC_UTF16BE, "\x21\x16\x30\x1C"s, "\x30\x67\x30\x59"s, "\xD8\x3D\xDE\x00"s, u"№〜",
       u"\U0001F600", u"です", u"でした"},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string line = c.before + c.word + c.after;
    ASSERT_TRUE(SameUpToVariants(Decoded(c.kind, line), c.shownBefore + c.shownWord + c.shownAfter))
        << "the fixture: " << Hex(line);
    EXPECT_EQ(SpliceLine(c.kind, line, c.shownBefore + c.shownWord + c.shownAfter, EncoderFor(c.kind)).status,
              SpliceStatus::Unchanged);

    const std::u16string edited = c.shownBefore + c.newWord + c.shownAfter;
    const SpliceResult r = SpliceLine(c.kind, line, edited, EncoderFor(c.kind));
    ASSERT_EQ(r.status, SpliceStatus::Spliced);
    EXPECT_EQ(Hex(r.bytes.substr(0, c.before.size())), Hex(c.before));
    ASSERT_GE(r.bytes.size(), c.before.size() + c.after.size());
    EXPECT_EQ(Hex(r.bytes.substr(r.bytes.size() - c.after.size())), Hex(c.after));
    EXPECT_TRUE(SameUpToVariants(Decoded(c.kind, r.bytes), edited)) << Hex(r.bytes);
  }
}

// Variants count as the same character only where a JIS table stands
// between the bytes and the text; in a Unicode file they are a real edit.
TEST(LineSpliceTest, VariantsAreTheSameCharacterOnlyThroughJisTables) {
  const struct {
    const char* why;
    KanjiCode kind;
    std::string line;
    std::u16string text;
    SpliceStatus status;
    std::string bytes;
  } cases[] = {
      {"CP932 ～ shown as 〜", KC_SJIS, "\x81\x60", u"〜", SpliceStatus::Unchanged, ""},
      {"EUC-JP 〜 shown as ～", KC_EUC, "\xA1\xC1", u"～", SpliceStatus::Unchanged, ""},
      {"EUC-JP − and ‖ shown as － and ∥", KC_EUC, "\xA1\xDD\xA1\xC2", u"－∥", SpliceStatus::Unchanged, ""},
      {"ISO-2022-JP 〜 shown as ～", KC_JIS, "\x1B$B!A\x1B(B", u"～", SpliceStatus::Unchanged, ""},
      {"CP932 ― shown as —", KC_SJIS, "\x81\x5C", u"—", SpliceStatus::Unchanged, ""},
      {"a variant and an edit: only the edit is written", KC_EUC, "\xA1\xC1x", u"～y", SpliceStatus::Spliced,
       "\xA1\xC1y"},
      {"UTF-8 〜 made ～", KC_UTF8N, "\xE3\x80\x9C", u"～", SpliceStatus::Spliced, "\xEF\xBD\x9E"},
      {"UTF-16LE 〜 made ～", KC_UTF16LE_NOBOM, Utf16Le(u"〜"), u"～", SpliceStatus::Spliced, Utf16Le(u"～")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const SpliceResult r = SpliceLine(c.kind, c.line, c.text, EncoderFor(c.kind));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Hex(r.bytes), Hex(c.bytes));
  }
}

// ISO-2022-JP and UTF-7: the escape sequences, "+" and "-" at the borders of
// the new span are those the line needs, and only those.
TEST(LineSpliceTest, ShiftStateAtTheBordersOfTheNewSpan) {
  const struct {
    const char* why;
    KanjiCode kind;
    std::string line;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {"the end of a two-byte run made ASCII", KC_JIS, "\x1B$B$\"$$\x1B(B", u"あa", "\x1B$B$\"\x1B(Ba"},
      {"the start of a two-byte run made ASCII", KC_JIS, "\x1B$B$\"$$\x1B(B", u"aい", "a\x1B$B$$\x1B(B"},
      {"kanji into ASCII", KC_JIS, "abc", u"aあc", "a\x1B$B$\"\x1B(Bc"},
      {"kanji next to kanji: no escape between", KC_JIS, "\x1B$B$\"\x1B(Bx", u"あい", "\x1B$B$\"$$\x1B(B"},
      {"a line left in two-byte mode ends in ASCII once edited there", KC_JIS, "\x1B$B$\"$$", u"あx",
       "\x1B$B$\"\x1B(Bx"},
      {"JIS-Roman and JIS C 6226 designations kept", KC_JIS, "\x1B(J\\\x1B$@$\"\x1B(Bx", u"¥あy",
       "\x1B(J\\\x1B$@$\"\x1B(By"},
      {"JIS X 0212 after the span", KC_JIS, "a\x1B$(D\"7\x1B(B", u"b～", "b\x1B$(D\"7\x1B(B"},
      {"a run goes on into the new span", KC_UTF7, "+MEIwRDBGMEgwSg-", u"あいうえか", "+MEIwRDBGMEgwSw-"},
      {"a run reopened for the kept tail", KC_UTF7, "+MEIwRDBGMEgwSg-", u"かいうえお", "+MEswRDBG-+MEgwSg-"},
      {"a run closed by a blank, then a base64 letter", KC_UTF7, "+ZeVnLA.", u"日本a", "+ZeVnLA-a"},
      {"a run closed before the line end", KC_UTF7, "+MEIwRDBGMEgwSg-", u"あいう", "+MEIwRDBG-"},
      {"a plus sign kept, a minus sign added", KC_UTF7, "a+-b", u"a+-c", "a+--c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const SpliceResult r = SpliceLine(c.kind, c.line, c.text, EncoderFor(c.kind));
    ASSERT_EQ(r.status, SpliceStatus::Spliced);
    EXPECT_EQ(Hex(r.bytes), Hex(c.bytes));
    EXPECT_TRUE(SameUpToVariants(Decoded(c.kind, r.bytes), c.text));
  }
}

// A line built by the test, with the bytes of the piece each unit lies in:
// its character (for ISO-2022-JP without the escape sequences around it),
// or its group of three units in a UTF-7 base64 run.
struct Built {
  std::string bytes;
  std::u16string text;
  std::vector<std::size_t> pieceBegin, pieceEnd;
};

// Random lines of characters that every kind can hold, with CP932's IBM
// duplicate of № now and then, built character by character (ISO-2022-JP
// with escape sequences around each, as a careless writer makes them).
Built BuildLine(KanjiCode kind, std::mt19937& rng) {
  // The characters of the pool that the kind's encoder takes.
  std::u16string pool;
  for (char16_t c : std::u16string_view(u"abc xyz+-.~あいう漢字日本ｱｲ〜～－−∥‖№纊")) {
    Converter converter;
    std::string out;
    // The C library's UTF-7 decoder, which checks the results, takes no
    // direct tilde, though documents write it so.
    if (kind == KC_UTF7 && c == u'~') continue;
    if (kind == KC_UTF7 || IsUtf16LittleEndian(kind) ||
        (converter.Open(KanjiCodeCharset(kind), "UTF-16LE") && converter.Convert(&c, 2, 16, out)))
      pool += c;
  }
  std::uniform_int_distribution<std::size_t> length(0, 14), pick(0, pool.size() - 1);
  std::u16string text;
  for (std::size_t n = length(rng); text.size() < n;) text += pool[pick(rng)];
  Built b;
  auto add = [&b](std::string_view bytes, std::u16string_view units, std::size_t lead, std::size_t trail) {
    for (std::size_t u = 0; u < units.size(); ++u) {
      b.pieceBegin.push_back(b.bytes.size() + lead);
      b.pieceEnd.push_back(b.bytes.size() + bytes.size() - trail);
    }
    b.bytes += bytes;
    b.text += units;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (kind == KC_UTF7 && text[i] >= 0x80) {
      std::size_t j = i;
      while (j < text.size() && text[j] >= 0x80) ++j;
      const std::string run = EncodeUtf7(text.substr(i, j - i));
      for (std::size_t k = i, at = 1; k < j; k += 3, at += 8) {
        const std::size_t units = std::min<std::size_t>(3, j - k);
        const std::size_t from = k == i ? 0 : at, to = k + units == j ? run.size() : at + 8;
        add(run.substr(from, to - from), text.substr(k, units), 0, 0);
      }
      i = j;
      continue;
    }
    std::string bytes;
    EncoderFor(kind)(text.substr(i, 1), bytes);
    if (kind == KC_SJIS && text[i] == u'№' && rng() % 2) bytes = "\xFA\x59";
    std::size_t lead = 0, trail = 0;
    if (kind == KC_JIS && bytes[0] == '\x1B') {
      lead = bytes[2] == '(' ? 4 : 3;
      trail = 3;
    }
    add(bytes, text.substr(i, 1), lead, trail);
    ++i;
  }
  return b;
}

// Seeded random edits: a random span of a random line replaced by random
// text. The line reads as the new text, and every byte outside the pieces
// the edit touched is the original's.
TEST(LineSpliceTest, RandomEditsKeepTheBytesOutsideTheirPieces) {
  const KanjiCode kinds[] = {KC_SJIS, KC_EUC, KC_JIS, KC_UTF7, KC_UTF8N, KC_UTF16LE, KC_UTF16BE};
  std::mt19937 rng(20261216);
  for (KanjiCode kind : kinds) {
    for (int round = 0; round < 400; ++round) {
      const Built old = BuildLine(kind, rng);
      const Built insert = BuildLine(kind, rng);
      std::uniform_int_distribution<std::size_t> at(0, old.text.size());
      std::size_t from = at(rng), to = at(rng);
      if (from > to) std::swap(from, to);
      const std::u16string edited = old.text.substr(0, from) + insert.text.substr(0, 5) + old.text.substr(to);
      SCOPED_TRACE(U8(KanjiCodeName(kind)) + " " + Hex(old.bytes) + " -> " + U8(edited));
      const SpliceResult r = SpliceLine(kind, old.bytes, edited, EncoderFor(kind));
      // Variants are the same character only through a JIS table.
      const bool jis = kind == KC_SJIS || kind == KC_EUC || kind == KC_JIS;
      auto same = [jis](char16_t x, char16_t y) { return jis ? SameOrVariant(x, y) : x == y; };
      if (old.text.size() == edited.size() && std::equal(edited.begin(), edited.end(), old.text.begin(), same)) {
        EXPECT_EQ(r.status, SpliceStatus::Unchanged);
        continue;
      }
      ASSERT_EQ(r.status, SpliceStatus::Spliced);
      const std::u16string reads = Decoded(kind, r.bytes);
      EXPECT_TRUE(reads.size() == edited.size() && std::equal(reads.begin(), reads.end(), edited.begin(), same))
          << Hex(r.bytes);
      // Where an edit begins or ends with the characters next to it, the
      // span is not where the edit was made: the span is where the texts
      // differ, after their longest common start and then their common end.
      const std::size_t n = old.text.size();
      const std::size_t shorter = std::min(n, edited.size());
      from = 0;
      while (from < shorter && same(old.text[from], edited[from])) ++from;
      std::size_t common = 0;
      while (common < shorter - from && same(old.text[n - 1 - common], edited[edited.size() - 1 - common]))
        ++common;
      to = n - common;
      // The pieces before the first differing unit and after the last; a
      // piece that holds one of them is not counted.
      const std::size_t head = from == 0 ? 0
                               : from < n && old.pieceBegin[from] == old.pieceBegin[from - 1]
                                   ? old.pieceBegin[from]
                                   : old.pieceEnd[from - 1];
      const std::size_t tail = to == n ? old.bytes.size()
                               : to > 0 && old.pieceBegin[to] == old.pieceBegin[to - 1] ? old.pieceEnd[to]
                                                                                         : old.pieceBegin[to];
      ASSERT_GE(r.bytes.size(), head + (old.bytes.size() - tail));
      EXPECT_EQ(Hex(r.bytes.substr(0, head)), Hex(old.bytes.substr(0, head)));
      EXPECT_EQ(Hex(r.bytes.substr(r.bytes.size() - (old.bytes.size() - tail))), Hex(old.bytes.substr(tail)));
    }
  }
}

// Seeded random sets of edits made at once (as a line's several matches
// are): the line reads as every edit made, and in the kinds without shift
// states its bytes are exactly the untouched characters' own with each
// edit's text encoded between them.
TEST(LineSpliceTest, RandomSetsOfEditsKeepEveryCharacterBetweenThem) {
  const KanjiCode kinds[] = {KC_SJIS, KC_EUC, KC_JIS, KC_UTF7, KC_UTF8N, KC_UTF16LE, KC_UTF16BE};
  std::mt19937 rng(20270101);
  for (KanjiCode kind : kinds) {
    const bool jis = kind == KC_SJIS || kind == KC_EUC || kind == KC_JIS;
    auto same = [jis](char16_t x, char16_t y) { return jis ? SameOrVariant(x, y) : x == y; };
    for (int round = 0; round < 400; ++round) {
      const Built old = BuildLine(kind, rng);
      const Built insert = BuildLine(kind, rng);
      const std::u16string present = Decoded(kind, old.bytes);
      // Up to four edits at sorted, distinct places (empty ones too).
      std::uniform_int_distribution<std::size_t> at(0, present.size()), count(1, 4), take(0, 3);
      std::vector<std::size_t> cuts;
      for (std::size_t k = count(rng) * 2; k > 0; --k) cuts.push_back(at(rng));
      std::sort(cuts.begin(), cuts.end());
      std::vector<TextEdit> edits;
      std::u16string expected;
      std::string keptBytes;  // what the kinds without shift states must give
      std::size_t done = 0, from = 0;
      for (std::size_t k = 0; k + 1 < cuts.size(); k += 2) {
        TextEdit edit{cuts[k], cuts[k + 1], insert.text.substr(std::min(from, insert.text.size()), take(rng))};
        from += edit.text.size();
        expected += present.substr(done, edit.begin - done) + edit.text;
        std::string encoded;
        EncoderFor(kind)(edit.text, encoded);
        keptBytes += old.bytes.substr(done == 0 ? 0 : old.pieceEnd[done - 1],
                                      (edit.begin == 0 ? 0 : old.pieceEnd[edit.begin - 1]) -
                                          (done == 0 ? 0 : old.pieceEnd[done - 1])) +
                     encoded;
        done = edit.end;
        edits.push_back(std::move(edit));
      }
      expected += present.substr(done);
      keptBytes += old.bytes.substr(done == 0 ? 0 : old.pieceEnd[done - 1]);
      SCOPED_TRACE(U8(KanjiCodeName(kind)) + " " + Hex(old.bytes) + " -> " + U8(expected));
      const SpliceResult r = SpliceEdits(kind, old.bytes, present, edits, EncoderFor(kind));
      if (expected.size() == present.size() && std::equal(expected.begin(), expected.end(), present.begin(), same)) {
        EXPECT_EQ(r.status, SpliceStatus::Unchanged);
        continue;
      }
      ASSERT_EQ(r.status, SpliceStatus::Spliced);
      const std::u16string reads = Decoded(kind, r.bytes);
      EXPECT_TRUE(reads.size() == expected.size() && std::equal(reads.begin(), reads.end(), expected.begin(), same))
          << Hex(r.bytes);
      if (kind != KC_JIS && kind != KC_UTF7) {
        EXPECT_EQ(Hex(r.bytes), Hex(keptBytes));
      }
    }
  }
}

TEST(LineSpliceTest, OnlyDesignationsEveryReaderKnows) {
  EXPECT_TRUE(UsesOnlyJisDesignations("a\x1B$B$\"\x1B(J\\\x1B(I1\x1B$@$\"\x1B$(D\"7\x1B(B"));
  for (const char* other : {"\x1B$A\"Y", "\x1B$(CGQ", "\x1B.A\x1BNi", "\x1B$)C", "\x1B"})
    EXPECT_FALSE(UsesOnlyJisDesignations(other)) << Hex(other);
}

}  // namespace
}  // namespace tarnwick::testing
