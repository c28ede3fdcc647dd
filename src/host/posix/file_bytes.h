// A whole file's bytes for the command line: the grep results and the files
// that detect looks at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick {

enum class [[nodiscard]] LoadResult { Loaded, Failed /* errno tells why */, TooLarge };

// A regular file's bytes mapped read-only and followed by at least six zero
// bytes (an anonymous page behind the file's last page), so that the
// detectors read it in place with no copy. Other files (pipes, "-" for
// standard input) are read. A mapped file that another program cuts while it
// is read reads as zeros past the cut instead of ending the process, and
// Cut() says so: a caller checks it once it has read what it needs, before it
// acts on what it read.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes() { Release(); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // A file of more than maxSize bytes is TooLarge, found before anything is
  // mapped or read beyond that size.
  LoadResult Load(const std::string& path, std::uint64_t maxSize = UINT64_MAX);
  const std::uint8_t* data() const {
    return reinterpret_cast<const std::uint8_t*>(mapped_ ? mapped_ : copy_.data());
  }
  std::size_t size() const { return size_; }
  // Whether the file was cut while it was mapped: what was read from it may
  // hold zeros where the file's bytes were.
  bool Cut() const;

 private:
  void Release();
  const char* mapped_ = nullptr;
  std::size_t span_ = 0;
  std::size_t size_ = 0;
  int guard_ = -1;  // the mapping's slot in the guard's registry
  std::string copy_;
};

}  // namespace tarnwick
