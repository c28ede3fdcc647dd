// Test helpers.
#include "support/files.h"

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/utf.h"

namespace tarnwick::testing {

// Gives tests real files in a temporary directory and turns bytes and text into forms they can
// compare. A TempDir owns its directory from constructor to destructor, so paths built from it
// outlive their files once it is gone. Reading and writing report no failure: a file that cannot
// be opened reads as empty.
TempDir::TempDir() {
  char pattern[] = "/tmp/tarnwick-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so the pattern has to be a writable array.
  char* made = mkdtemp(pattern);
  if (!made) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  // Errors land here instead of being thrown, since an exception leaving a destructor would end
  // the program.
  std::error_code ignored;
  // Tests make files read-only; give every entry its write bit back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> DirNames(const std::string& path) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives the same empty list as an empty one.
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting lets tests compare against fixed text.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ListDir(const std::string& path) {
  const std::vector<std::string> names = DirNames(path);
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

std::u16string U16(std::string_view utf8) { return FromUtf8Lenient(utf8); }
std::string U8(std::u16string_view text) { return ToUtf8(text); }

std::string Encode(std::string_view utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
  // Three input bytes get 3 * 8 + 16 = 40 bytes of room; running out would abort below.
  std::string out(utf8.size() * 8 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) std::abort();
  // This may still write bytes, so it has to come before outLeft is used to trim the string.
  iconv(cd, nullptr, nullptr, &o, &outLeft);  // close any shift state
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  // Unsigned, because a negative char such as E3 would be widened and print as ffffffe3.
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += (out.empty() ? "" : " ") + std::string(buf);
  }
  return out;
}

std::string Utf16Le(std::u16string_view text) {
  std::string out;
  // Low byte first, without a byte order mark: U+3042 becomes 42 30.
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

}  // namespace tarnwick::testing
