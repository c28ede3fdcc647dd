// Whole files given back their own text: the command-line tool applied to
// grep results of every line of every file, unedited, changes no file at all
// (bytes, inode, modification time), also when the grep read the JIS kinds
// through other tables and shows variants of our characters.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "detect/decide.h"
#include "document/mapping_variants.h"
#include "document/utf7.h"
#include "support/job_fixture.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

struct Snapshot {
  std::string bytes;
  ino_t inode = 0;
  timespec mtime{};
};

Snapshot Take(const std::string& path) {
  Snapshot s;
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  s.bytes = ReadBytes(path);
  s.inode = st.st_ino;
  s.mtime = st.st_mtim;
  return s;
}

// A file of the generated corpus in each kind, made of the characters that
// other converters read otherwise: duplicate codes, variants, JIS X 0212,
// half-width kana, escape sequences that could be fewer, UTF-7 runs that
// could be shorter or that end without "-".
std::map<std::string, std::pair<std::string, KanjiCode>> Corpus() {
  const std::string prose = "これは日本語の文章です。漢字と仮名が混ざっています。";
  std::map<std::string, std::pair<std::string, KanjiCode>> files;
  files["sjis.txt"] = {Encode(prose, "CP932") + "\r\n" +
                           "\xFA\x59" "1" "\xED\x40" "\xEE\xF9" "\x81\x60" "\x82\xC5\x82\xB7\r\n"
                           "\x87\x54\xFA\x4A\x81\x5C\x81\x5F\x81\x60\x81\x61\x81\x7C\x81\x91\x81\x92\x81\xCA abc\n"
                           "\r" + Encode(prose, "CP932") + "\x88\x9F",
                       KC_SJIS};
  files["euc.txt"] = {Encode(prose, "EUC-JP") + "\n" + Encode("価格は100", "EUC-JP") + "\xA1\xC1" +
                          Encode("200円です", "EUC-JP") + "\n" +
                          "\xA1\xDD\xA1\xC2\x8F\xA2\xB7\x8E\xB1\x8E\xB2\xA1\xBD\xA1\xF1\xA1\xF2\xA2\xCC\x8F\xA2\xC3\r\n" +
                          Encode(prose, "EUC-JP") + "\n",
                      KC_EUC};
  files["jis.txt"] = {Encode(prose, "ISO-2022-JP") + "\r\n" +
                          "\x1B$B!A\x1B(Babc\x1B$(D\"7\x1B(I1\x1B(B \x1B$B$G$9!]\x1B(J\\\x1B(B.\r\n"
                          "\x1B$@$\"\x1B$B$$\x1B(B\x1B(B plain\r\n"
                          "\x1B$B!1!=!B!]!q!r\"L\x1B(B\r\n" +
                          Encode(prose, "ISO-2022-JP") + "\r\n",
                      KC_JIS};
  // (A run that ends without "-" would make the file undecidable as UTF-7.)
  files["utf7.txt"] = {EncodeUtf7(U16(prose)) + "\r\n+AGEAYgBj- +ZeVnLA-!\r\na+-b +MEIwRDBGMEgwSg-\r\n" +
                           EncodeUtf7(U16(prose)) + "\r\n",
                       KC_UTF7};
  const std::string unicode = prose + "\n〜～−－‖∥—―\r\n\U0001F600 a\\b~c\r";
  files["utf8.txt"] = {unicode, KC_UTF8N};
  files["utf8bom.txt"] = {"\xEF\xBB\xBF" + unicode, KC_UTF8};
  files["le.txt"] = {"\xFF\xFE" + Encode(unicode, "UTF-16LE"), KC_UTF16LE};
  files["be.txt"] = {"\xFE\xFF" + Encode(unicode, "UTF-16BE"), KC_UTF16BE};
  // Without a mark, only characters of the Japanese repertoires.
  const std::string japanese = prose + "\n～－∥\r\n" + prose + "\r";
  files["le-nomark.txt"] = {Encode(japanese, "UTF-16LE"), KC_UTF16LE_NOBOM};
  files["be-nomark.txt"] = {Encode(japanese, "UTF-16BE"), KC_UTF16BE_NOBOM};
  files["ascii.txt"] = {"plain\r\ntext\n", KC_ASCII};
  return files;
}

class UnchangedTest : public JobTest {
 protected:
  // Grep results naming every line of every file under dir, with its text
  // as the file's own kind decodes it; with `variants`, the characters of
  // the JIS kinds that have a variant are shown as that variant.
  std::string Results(bool variants) {
    std::map<char16_t, char16_t> other;
    for (unsigned u = 1; u < 0x10000 && variants; ++u) {
      const auto unit = static_cast<char16_t>(u);
      if (VariantKeyOf(unit) == unit) continue;
      other[unit] = VariantKeyOf(unit);
      other[VariantKeyOf(unit)] = unit;
    }
    std::string results;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!entry.is_regular_file() || entry.path().filename() == "results.txt") continue;
      const std::string bytes = ReadBytes(entry.path());
      const KanjiCode kind =
          DecideKind(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size())).kind;
      EXPECT_TRUE(IsTextKind(kind)) << entry.path();
      const bool jis = kind == KC_SJIS || kind == KC_EUC || kind == KC_JIS;
      auto doc = Document(bytes, kind);
      const std::string name = std::filesystem::relative(entry.path(), dir.path());
      for (std::size_t i = 0; i < doc->lineCount(); ++i) {
        std::u16string text = doc->line(i).Text(job);
        if (jis)
          for (char16_t& c : text)
            if (other.count(c)) c = other[c];
        results += name + "(" + std::to_string(i + 1) + "): " + U8(text) + "\n";
      }
    }
    return results;
  }

  // Applies results to every file under dir: nothing may change.
  void ApplyChangesNothing(const std::string& results) {
    std::map<std::string, Snapshot> before;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) before[entry.path()] = Take(entry.path());
    TempDir io;
    WriteBytes(io / "results.txt", results);
    const std::string command = std::string(TARNWICK_CLI) + " apply --base " + dir.path() + " " + (io / "results.txt") +
                                " </dev/null >" + (io / "out") + " 2>" + (io / "err");
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(io / "err");
    EXPECT_NE(ReadBytes(io / "err").find(" 0 files written"), std::string::npos) << ReadBytes(io / "err");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!entry.is_regular_file()) continue;
      ASSERT_TRUE(before.count(entry.path())) << "a new file: " << entry.path();
      ++files;
      const Snapshot& was = before[entry.path()];
      const Snapshot now = Take(entry.path());
      EXPECT_EQ(Hex(now.bytes), Hex(was.bytes)) << entry.path();
      EXPECT_EQ(now.inode, was.inode) << entry.path();
      EXPECT_TRUE(now.mtime.tv_sec == was.mtime.tv_sec && now.mtime.tv_nsec == was.mtime.tv_nsec) << entry.path();
    }
    EXPECT_EQ(files, before.size());
  }
};

TEST_F(UnchangedTest, TheExamplesGivenTheirOwnTextStayAsTheyAre) {
  std::filesystem::copy(std::string(TARNWICK_SOURCE_DIR) + "/examples", dir.path(),
                        std::filesystem::copy_options::recursive);
  std::filesystem::remove(dir / "results.txt");
  std::filesystem::remove(dir / "README.md");
  ApplyChangesNothing(Results(false));
  ApplyChangesNothing(Results(true));
}

TEST_F(UnchangedTest, ACorpusInEveryKindGivenItsOwnTextStaysAsItIs) {
  for (const auto& [name, file] : Corpus()) {
    WriteBytes(dir / name, file.first);
    const KanjiCode kind = DecideKind(reinterpret_cast<const std::uint8_t*>(file.first.data()),
                                      static_cast<std::uint32_t>(file.first.size()))
                               .kind;
    EXPECT_EQ(kind, file.second) << name << " is decided otherwise: the fixture is wrong";
  }
  ApplyChangesNothing(Results(false));
  ApplyChangesNothing(Results(true));
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
