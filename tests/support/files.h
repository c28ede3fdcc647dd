// Test helpers: a temporary directory, whole-file bytes, and text in any
// charset through the C library's iconv.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, std::string_view bytes);
std::string ReadBytes(const std::string& path);
bool FileExists(const std::string& path);
// Names in a directory (no "." or ".."), sorted; and as one line.
std::vector<std::string> DirNames(const std::string& path);
std::string ListDir(const std::string& path);

// UTF-8 source text to UTF-16 and back.
std::u16string U16(std::string_view utf8);
std::string U8(std::u16string_view text);
// UTF-8 text converted into a charset with iconv (throws nothing; aborts the
// test binary on failure, which only a broken fixture causes).
std::string Encode(std::string_view utf8, const char* charset);
// Bytes as "61 0d 0a" for readable failure messages.
std::string Hex(std::string_view bytes);
// UTF-16LE bytes of a text.
std::string Utf16Le(std::u16string_view text);

}  // namespace tarnwick::testing
