// A text a document accepts never makes its file decided otherwise on the
// next run: an ISO-2022-JP line may use only the designations the legacy
// detector knows (so ① and Hangul are refused there), and a UTF-16 file
// without mark that receives characters outside both repertoires is refused
// as binary from then on, never written into as another kind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "detect/decide.h"
#include "document/open.h"
#include "document/utf7.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

class KindStabilityTest : public JobTest {};

TEST_F(KindStabilityTest, AcceptedTextsKeepTheFileDecidedAsItWas) {
  const std::string prose = "これは日本語の文章です。漢字と仮名が混ざっています。";
  const struct {
    const char* name;
    std::string bytes;
    KanjiCode kind;
  } files[] = {
      {"sjis.txt", Encode(prose + "\r\nx\r\n", "CP932"), KC_SJIS},
      {"euc.txt", Encode(prose + "\nx\n", "EUC-JP"), KC_EUC},
      {"jis.txt", Encode(prose + "\r\nx\r\n" + prose + "\r\n", "ISO-2022-JP"), KC_JIS},
      {"ascii.txt", "plain\nx\n", KC_ASCII},
      {"utf8.txt", prose + "\nx\n", KC_UTF8N},
      {"utf8bom.txt", "\xEF\xBB\xBF" + prose + "\nx\n", KC_UTF8},
      {"utf7.txt", EncodeUtf7(U16(prose)) + "\r\nx\r\n" + EncodeUtf7(U16(prose)) + "\r\n", KC_UTF7},
      {"le.txt", "\xFF\xFE" + Encode(prose + "\nx\n", "UTF-16LE"), KC_UTF16LE},
      {"be.txt", "\xFE\xFF" + Encode(prose + "\nx\n", "UTF-16BE"), KC_UTF16BE},
      {"le-nomark.txt", Encode(prose + "\nx\n", "UTF-16LE"), KC_UTF16LE_NOBOM},
      {"be-nomark.txt", Encode(prose + "\nx\n", "UTF-16BE"), KC_UTF16BE_NOBOM},
  };
  const std::u16string texts[] = {u"①",  u"한",  u"é",  u"ｱ",          u"〜",  u"～", u"\U0001F600",
                                  u"¥",  u"Ω",  u"ß",  u"\u00A0",     u"漢字", u"a+b", u"~\\"};
  for (const auto& f : files) {
    for (const std::u16string& text : texts) {
      SCOPED_TRACE(std::string(f.name) + " " + U8(text));
      WriteBytes(dir / f.name, f.bytes);
      std::unique_ptr<TextFile> doc;
      ASSERT_EQ(OpenAndDecideKind(platform, job, U16(dir / f.name), doc), f.kind) << "the fixture is decided otherwise";
      const ReplaceResult result = doc->ReplaceLine(2, text, job);
      if (result != ReplaceResult::Replaced) {
        EXPECT_EQ(result, ReplaceResult::NotEncodable);
        continue;
      }
      ASSERT_EQ(doc->Save(platform, job), SaveResult::Written);
      const std::string after = ReadBytes(dir / f.name);
      const Opinions o =
          DecideKind(reinterpret_cast<const std::uint8_t*>(after.data()), static_cast<std::uint32_t>(after.size()));
      if (f.kind == KC_ASCII && o.kind == KC_UTF8N) continue;  // ASCII takes UTF-8 in
      if (IsUtf16Kind(f.kind) && o.kind != f.kind) {
        // Outside both repertoires a file without mark is no longer UTF-16
        // to the detector; it is refused as binary, never written as text.
        EXPECT_TRUE(!IsTextKind(o.kind) || o.nulBytes) << U8(KanjiCodeName(o.kind));
        continue;
      }
      EXPECT_EQ(o.kind, f.kind) << U8(KanjiCodeName(o.kind));
      EXPECT_FALSE(o.nulBytes);
    }
  }
}

// ISO-2022-JP: JIS X 0212 stays writable; GB 2312 and KS C 5601, which the
// converter would use for ① and Hangul, are refused with the message.
TEST_F(KindStabilityTest, IsoLinesUseOnlyTheDesignationsEveryReaderKnows) {
  const std::u16string path = U16(dir / "jis.txt");
  const struct {
    std::u16string text;
    ReplaceResult result;
    std::string bytes;
  } cases[] = {
      {u"é", ReplaceResult::Replaced, "\x1B$(D+1\x1B(B"},
      {u"ｱ", ReplaceResult::Replaced, "\x1B(I1\x1B(B"},
      {u"①", ReplaceResult::NotEncodable, "x"},
      {u"한", ReplaceResult::NotEncodable, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.text));
    auto doc = Document("x", KC_JIS, "jis.txt");
    EXPECT_EQ(doc->ReplaceLine(1, c.text, job), c.result);
    EXPECT_EQ(Hex(doc->line(0).bytes()), Hex(c.bytes));
    if (c.result != ReplaceResult::Replaced) {
      EXPECT_EQ(U8(Messages().back()),
                U8(u"◆文字コードの変換に失敗しました（UTF-16LE ⇒ KC_JIS）。\n" + path + u"(1): " + c.text + u"\n\n"));
    }
  }
}

#if defined(TARNWICK_CLI)
TEST_F(KindStabilityTest, DetectMarksAByteKindWithNulBytes) {
  WriteBytes(dir / "euc.bin", Encode("これは日本語の文章です。\n", "EUC-JP") + "\0\0"s);
  WriteBytes(dir / "euc.txt", Encode("これは日本語の文章です。\n", "EUC-JP"));
  const std::string command =
      std::string(TARNWICK_CLI) + " detect " + (dir / "euc.bin") + " " + (dir / "euc.txt") + " >" + (dir / "out");
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadBytes(dir / "out"), dir / "euc.bin" + ": KC_EUC  EUC-JP (binary: NUL bytes)\n" + dir / "euc.txt" +
                                        ": KC_EUC  EUC-JP, LF\n");
}
#endif

}  // namespace
}  // namespace tarnwick::testing
