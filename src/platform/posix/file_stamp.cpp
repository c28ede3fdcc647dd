// The file a save read, told again at the moment of its replacement.
#include "platform/posix/file_stamp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/crash_safety.h"

namespace tarnwick::posix {
namespace {

thread_local std::u16string_view refusal;

std::array<std::uint8_t, 16> ToBytes(const XXH128_hash_t& h) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h.low64 >> (8 * i));
    out[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(h.high64 >> (8 * i));
  }
  return out;
}

std::array<std::uint8_t, 16> HashOf(const void* data, std::size_t size) { return ToBytes(XXH3_128bits(data, size)); }

std::int64_t Modified(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::int64_t Changed(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// How long before the read the file's last change must lie for a later
// change to be told by its time alone: far more than the tick of the file
// system's times. A time of whole seconds is taken to come from a file
// system that keeps no finer ones (FAT keeps two seconds).
constexpr std::int64_t kSettledNanoseconds = 100000000;
constexpr std::int64_t kSettledCoarseNanoseconds = 3000000000;

bool Refuse() {
  refusal = kChangedWhileWorking;
  errno = ESTALE;
  return false;
}

}  // namespace

bool StampOf(int fd, const std::uint8_t* content, std::uint64_t size, FileStamp& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  out = FileStamp{};
  out.known = true;
  out.volume = static_cast<std::uint64_t>(st.st_dev);
  out.index = static_cast<std::uint64_t>(st.st_ino);
  // The size of what was read: a file that grew or shrank while it was
  // read no longer matches it, and its save is refused as a change.
  out.size = size;
  out.modified = Modified(st);
  out.changed = Changed(st);
  // The kernel sets the change time to the present at every write, rename
  // or change of attributes, and no program can set it otherwise: when it
  // lay well before the read, a change after the read moves it.
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t readAt = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  const bool coarse = out.changed % 1000000000 == 0;
  out.settled = static_cast<std::uint64_t>(st.st_size) == size &&
                readAt - out.changed > (coarse ? kSettledCoarseNanoseconds : kSettledNanoseconds);
  out.hashed = true;
  out.hash = HashOf(content, static_cast<std::size_t>(size));
  return true;
}

bool StampAfterCopy(const std::string& path, FileStamp& out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  out = FileStamp{};
  out.known = true;
  out.volume = static_cast<std::uint64_t>(st.st_dev);
  out.index = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified = Modified(st);
  out.changed = Changed(st);
  return true;
}

bool DirectoryIdentity(const std::string& directory, std::uint64_t& volume, std::uint64_t& index) {
  struct stat st;
  if (stat(directory.empty() ? "." : directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  volume = static_cast<std::uint64_t>(st.st_dev);
  index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

int OpenBegunDirectory(const std::string& target, std::uint64_t volume, std::uint64_t index) {
  refusal = {};
  const std::string dir = DirectoryOf(target);
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != volume ||
      static_cast<std::uint64_t>(st.st_ino) != index) {
    ::close(fd);
    Refuse();
    return -1;
  }
  return fd;
}

bool StillAsRead(int directory, const std::string& name, const FileStamp& expected, const std::uint8_t* asRead,
                 std::uint64_t asReadSize, int& held) {
  held = -1;
  const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Gone, or a link in its place.
    if (errno == ENOENT || errno == ELOOP) return Refuse();
    return false;
  }
  auto refuse = [&] {
    ::close(fd);
    return Refuse();
  };
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != expected.volume ||
      static_cast<std::uint64_t>(st.st_ino) != expected.index ||
      static_cast<std::uint64_t>(st.st_size) != expected.size || Modified(st) != expected.modified)
    return refuse();
  if (expected.settled) {
    // Changed since the read, or not at all: the content is as read.
    if (Changed(st) != expected.changed) return refuse();
    held = fd;
    return true;
  }
  // A write within the clock's tick leaves the time as it was: the content
  // itself is compared.
  const bool compareBytes = !expected.hashed && asRead != nullptr && asReadSize == expected.size;
  if ((expected.hashed || compareBytes) && expected.size != 0) {
    // Read in blocks rather than mapped: a run held to little address
    // space still checks its largest file.
    XXH3_state_t* state = expected.hashed ? XXH3_createState() : nullptr;
    if (expected.hashed && (state == nullptr || XXH3_128bits_reset(state) != XXH_OK)) {
      XXH3_freeState(state);
      ::close(fd);
      errno = ENOMEM;
      return false;
    }
    static thread_local std::string block;
    block.resize(1 << 18);
    std::uint64_t done = 0;
    bool same = true;
    while (same && done < expected.size) {
      const ssize_t n = pread(fd, block.data(), block.size(), static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        same = false;  // cut short since its size was taken
        break;
      }
      if (state != nullptr) XXH3_128bits_update(state, block.data(), static_cast<std::size_t>(n));
      else same = std::memcmp(block.data(), asRead + done, static_cast<std::size_t>(n)) == 0;
      done += static_cast<std::uint64_t>(n);
    }
    if (same && state != nullptr) same = ToBytes(XXH3_128bits_digest(state)) == expected.hash;
    XXH3_freeState(state);
    if (!same) return refuse();
  }
  held = fd;
  return true;
}

bool LockForReplacing(int directory) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (flock(directory, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no locks here: nothing to exclude
    usleep(20000);
  }
  refusal = kAnotherRunReplacing;
  errno = EWOULDBLOCK;
  return false;
}

bool ReplaceAsChecked(int directory, const std::string& temporary, const std::string& target, int held,
                      const FileStamp* checked) {
  const std::string from = BaseName(temporary), to = BaseName(target);
  struct stat before {};
  if (held < 0 || fstat(held, &before) != 0) return renameat(directory, from.c_str(), directory, to.c_str()) == 0;
  std::uint64_t size = static_cast<std::uint64_t>(before.st_size);
  std::int64_t modified = Modified(before);
  if (checked != nullptr && checked->known) size = checked->size, modified = checked->modified;
  if (renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    return renameat(directory, from.c_str(), directory, to.c_str()) == 0;
  }
  // The original is now under the temporary name, still held.
  struct stat after {};
  const bool same =
      fstat(held, &after) == 0 && static_cast<std::uint64_t>(after.st_size) == size && Modified(after) == modified;
  if (same || renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_EXCHANGE) != 0) {
    // Either as checked, or it cannot be put back: the new file stays.
    unlinkat(directory, from.c_str(), 0);
    return true;
  }
  // The original is back under its name with what was written to it; the
  // new file, under the temporary name again, is the caller's to drop.
  return Refuse();
}

std::u16string TakeRefusal() {
  std::u16string text(refusal);
  refusal = {};
  return text;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tarnwick::posix
