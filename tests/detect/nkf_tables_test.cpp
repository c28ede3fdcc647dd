// The guess's generated class tables: each generator reruns from the data in
// tools/data/ to the checked-in bytes, and the tables say what the data says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnwick::testing {
namespace {

#include "detect/nkf_jis_classes.inc"
#include "detect/nkf_utf8_classes.inc"

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs tools/GENERATOR on tools/data/DATA into a scratch file and compares it
// with src/detect/OUTPUT; on a difference the new text is left for a look.
void ExpectRegenerates(const char* generator, const char* data, const char* output) {
#ifndef TARNWICK_TOOL_DIR
  GTEST_SKIP() << "TARNWICK_TOOL_DIR is not defined for this build";
#else
  const fs::path tool = fs::path(TARNWICK_TOOL_DIR) / generator;
  const fs::path source = fs::path(TARNWICK_SOURCE_DIR);
  const fs::path fresh = fs::temp_directory_path() / (std::string(output) + "." + std::to_string(getpid()) + ".new");
  ASSERT_TRUE(fs::exists(tool)) << tool;
  const std::string command =
      "'" + tool.string() + "' '" + (source / "tools/data" / data).string() + "' '" + fresh.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string want = ReadAll(source / "src/detect" / output);
  const std::string got = ReadAll(fresh);
  EXPECT_FALSE(want.empty());
  if (got == want) {
    fs::remove(fresh);
  } else {
    ADD_FAILURE() << output << " differs from what " << generator << " writes now; see " << fresh;
  }
#endif
}

TEST(NkfTables, GeneratorsRerunToTheCheckedInBytes) {
  ExpectRegenerates("gen_nkf_utf8_classes", "nkf_utf8_classes.txt", "nkf_utf8_classes.inc");
  ExpectRegenerates("gen_nkf_jis_classes", "nkf_jis_classes.txt", "nkf_jis_classes.inc");
}

int Utf8ClassOf(std::uint32_t cp) {
  const int code = kNkfUtf8Bits[kNkfUtf8Block[cp >> 7]][(cp & 127) >> 2] >> ((cp & 3) * 2) & 3;
  return code == 3 ? 16 : code == 2 ? 4 : code;
}

TEST(NkfTables, Utf8ClassesByCount) {
  // nkf 2.0.8 over the non-surrogate BMP code points U+0080-U+FFFF.
  int count[17] = {};
  for (std::uint32_t cp = 0x80; cp <= 0xFFFF; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF) ++count[Utf8ClassOf(cp)];
  EXPECT_EQ(count[0], 6637);
  EXPECT_EQ(count[1], 6276);
  EXPECT_EQ(count[4], 272);
  EXPECT_EQ(count[16], 63360 - 6637 - 6276 - 272);
  for (std::uint32_t cp : {0x00u, 0x7Fu, 0xD800u, 0xDFFFu}) EXPECT_EQ(Utf8ClassOf(cp), 16) << cp;
  EXPECT_EQ(Utf8ClassOf(0x3042), 0);    // あ, row 4
  EXPECT_EQ(Utf8ClassOf(0x00E9), 4);    // é, JIS X 0212 row 11
  EXPECT_EQ(Utf8ClassOf(0xFF71), 0);    // half-width ア: no KANA bit from UTF-8
  EXPECT_EQ(Utf8ClassOf(0xFEFF), 0);
  EXPECT_EQ(Utf8ClassOf(0xE000), 16);   // private use
}

int JisClassOf(int row, int cell) { return kNkfJisCellClass[(row - 1) * 94 + (cell - 1)]; }

TEST(NkfTables, JisCellClasses) {
  const struct {
    int row, cell, want;
  } cells[] = {
      {1, 1, 0},    {2, 14, 0},   {2, 15, 16},  {8, 32, 0},   {8, 33, 16},  {9, 1, 4},    {9, 21, 16},
      {13, 1, 4},   {13, 31, 16}, {13, 94, 4},  {14, 92, 4},  {15, 1, 16},  {15, 94, 16}, {16, 1, 0},
      {47, 51, 0},  {47, 52, 16}, {48, 1, 1},   {84, 6, 1},   {84, 7, 16},  {85, 18, 4},  {85, 19, 16},
      {86, 1, 16},  {88, 94, 16}, {89, 1, 4},   {91, 94, 4},  {92, 78, 4},  {92, 79, 16}, {92, 81, 4},
      {93, 1, 16},  {94, 94, 16},
  };
  for (const auto& c : cells) EXPECT_EQ(JisClassOf(c.row, c.cell), c.want) << c.row << "-" << c.cell;
  int mapped = 0;  // JIS X 0208:1990 has 6879 characters
  for (int row = 1; row <= 84; ++row)
    if (row <= 8 || row >= 16)
      for (int cell = 1; cell <= 94; ++cell) mapped += JisClassOf(row, cell) != 16;
  EXPECT_EQ(mapped, 6879);
  // Shift_JIS ED/EE trails, by trail - 0x40.
  EXPECT_EQ(kNkfSjisEdClass[0x40 - 0x40], 1);
  EXPECT_EQ(kNkfSjisEdClass[0x45 - 0x40], 0);
  EXPECT_EQ(kNkfSjisEeClass[0xEC - 0x40], 1);
  EXPECT_EQ(kNkfSjisEeClass[0xED - 0x40], 16);
  EXPECT_EQ(kNkfSjisEeClass[0xF9 - 0x40], 0);
  EXPECT_EQ(kNkfSjisEeClass[0xFC - 0x40], 1);
}

}  // namespace
}  // namespace tarnwick::testing
