// Reading a whole file for the command line.
#include "host/posix/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/posix/file_io.h"
#include "platform/posix/mapping_guard.h"

namespace tarnwick {
namespace {

class Descriptor {
 public:
  explicit Descriptor(const std::string& path)
      : fd_(path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)), owned_(path != "-") {}
  ~Descriptor() {
    if (owned_ && fd_ >= 0) {  // standard input stays open
      // close may change errno, and Load's caller reads it only after this destructor has run.
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool owned() const { return owned_; }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

LoadResult FileBytes::Load(const std::string& path, std::uint64_t maxSize) {
  Release();
  const Descriptor fd(path);
  if (fd.get() < 0) return LoadResult::Failed;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return LoadResult::Failed;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return LoadResult::Failed;
  }
  const bool regular = S_ISREG(st.st_mode);
  // The rule apply follows: a file whose permission bits grant no read is
  // unreadable, also for root.
  if (fd.owned() && regular && (st.st_mode & 0444) == 0) {
    errno = EACCES;
    return LoadResult::Failed;
  }
  if (regular && static_cast<std::uint64_t>(st.st_size) > maxSize) return LoadResult::TooLarge;

  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // A file this close to SIZE_MAX (a 32-bit process) can be neither mapped
  // nor held: its pages and its copy could not even be counted.
  if (regular && static_cast<std::uint64_t>(st.st_size) > SIZE_MAX - 2 * page) {
    errno = ENOMEM;
    return LoadResult::Failed;
  }
  if (regular && st.st_size > 0) {
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    const std::size_t span = (size + page - 1) / page * page + page;
    void* area = mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area != MAP_FAILED) {
      // Guarded before a page is read; with no slot free the file is read.
      const int guard =
          mmap(area, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd.get(), 0) != MAP_FAILED
              ? posix::GuardMapping(area, span)
              : -1;
      if (guard >= 0) {
        mapped_ = static_cast<const char*>(area);
        span_ = span;
        size_ = size;
        guard_ = guard;
        return LoadResult::Loaded;
      }
      munmap(area, span);
    }
  }
  // A file that cannot be mapped is read; one that does not fit in memory
  // then fails on its own, as ENOMEM.
  try {
    if (regular) copy_.reserve(static_cast<std::size_t>(st.st_size) + 8);
    copy_.clear();
    switch (posix::ReadAll(fd.get(), copy_, maxSize)) {
      case posix::ReadAllResult::Read:
        break;
      case posix::ReadAllResult::Failed:
        copy_.clear();
        return LoadResult::Failed;
      case posix::ReadAllResult::TooLarge:
        copy_.clear();
        return LoadResult::TooLarge;
    }
    size_ = copy_.size();
    copy_.append(6, '\0');
  } catch (const std::bad_alloc&) {
    std::string().swap(copy_);
    errno = ENOMEM;
    return LoadResult::Failed;
  }
  return LoadResult::Loaded;
}

bool FileBytes::Cut() const { return posix::MappingCut(guard_); }

void FileBytes::Release() {
  posix::UnguardMapping(guard_);
  guard_ = -1;
  if (mapped_) munmap(const_cast<char*>(mapped_), span_);
  mapped_ = nullptr;
  span_ = size_ = 0;
  copy_.clear();
}

}  // namespace tarnwick
