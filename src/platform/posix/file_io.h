// The small POSIX file steps every part of the command line needs, once:
// writing a buffer whole, reading a descriptor or a file to its end, and
// making a directory's entries durable. Each retries what EINTR interrupts
// and leaves errno set when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tarnwick::posix {

// Writes all `size` bytes, again after a short write.
bool WriteAll(int fd, const void* bytes, std::size_t size);

enum class [[nodiscard]] ReadAllResult {
  Read,
  Failed,    // a read failed (errno)
  TooLarge,  // more than maxSize bytes: what was read is not all
};
// Appends what fd gives up to its end.
ReadAllResult ReadAll(int fd, std::string& out,
                                    std::uint64_t maxSize = std::numeric_limits<std::uint64_t>::max());

// The whole file at `path` in `out` (replaced); false when it cannot be
// opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);
// The file at `path` made (mode 0666 before the umask) or emptied, then
// given `bytes`; false when any step fails, the close included.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

// Makes the entries of a directory ("" for the current one) durable: a
// rename or a new name in it survives a crash.
bool SyncDirectory(const std::string& dir);

}  // namespace tarnwick::posix
