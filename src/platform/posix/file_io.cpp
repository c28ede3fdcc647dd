// The POSIX file steps shared by the platform, the journal's files and the
// command line.
#include "platform/posix/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tarnwick::posix {

bool WriteAll(int fd, const void* bytes, std::size_t size) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    // An interrupted write that returns -1 has taken no bytes, so `p` and `size` still describe
    // what is left.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

ReadAllResult ReadAll(int fd, std::string& out, std::uint64_t maxSize) {
  char buffer[1 << 16];
  std::uint64_t taken = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadAllResult::Failed;
    if (n == 0) return ReadAllResult::Read;
    taken += static_cast<std::uint64_t>(n);
    // Checked before the append, so `out` gains at most maxSize bytes: with a limit of 100000, a
    // first read of 65536 is kept, and a second of 65536 makes 131072 and is dropped whole.
    if (taken > maxSize) return ReadAllResult::TooLarge;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  // Gathered apart from `out`, which keeps its old content when a read fails partway.
  std::string bytes;
  const bool ok = ReadAll(fd, bytes) == ReadAllResult::Read;
  const int err = errno;
  ::close(fd);
  errno = err;
  if (ok) out = std::move(bytes);
  return ok;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  const int err = errno;
  // A failed close counts only after a good write and leaves its own errno; after a failed write,
  // the write's errno is put back below.
  if (::close(fd) != 0 && ok) return false;
  errno = err;
  return ok;
}

bool SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  // Kept because close may overwrite the errno of fsync.
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

}  // namespace tarnwick::posix
