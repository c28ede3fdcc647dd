// POSIX files, errors and time for the portable core.
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/posix/file_io.h"
#include "platform/posix/file_stamp.h"
#include "platform/utf.h"

namespace tarnwick {
namespace {

// A name's bytes exactly; one that no bytes stand for is refused.
bool Native(std::u16string_view path, std::string& out) {
  if (PathToBytes(path, out)) return true;
  errno = EILSEQ;
  return false;
}

// The file a path finally names, following symbolic links, so that a save
// through a link replaces the link's target and keeps the link.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return current;
    target.resize(static_cast<std::size_t>(n));
    if (!target.empty() && target[0] == '/') {
      current = target;
    } else {
      auto slash = current.rfind('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
  }
  return current;
}

}  // namespace

bool PosixPlatform::OpenForRead(std::u16string_view path, NativeHandle& file) {
  std::string native;
  if (!Native(path, native)) return false;
  // A copy that a run which died left half done is completed before the
  // file is read.
  sweeper_.Sweep(posix::DirectoryOf(FollowLinks(native)));
  // Held from the open to the look-up below, so that no pending save of the
  // file is put in place between them: either the file opened is already
  // the new one or its pending save is found and read instead.
  std::unique_lock<std::mutex> lock(deferred_.Mutex(), std::defer_lock);
  if (deferSaves_) lock.lock();
  // Non-blocking, so that a FIFO without a writer cannot stall the job.
  int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  // Only regular files hold text to edit: a directory, a device or a FIFO
  // is refused (a directory does not open on Windows either).
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A file whose permission bits grant no read is unreadable for everyone,
  // root included, as a file denied to all is on Windows.
  if ((st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) == 0) {
    ::close(fd);
    errno = EACCES;
    return false;
  }
  // A file saved earlier in the run whose replacement is still pending is
  // read from its new content, whichever name reaches it.
  std::string pending;
  bool fromPending = false;
  if (lock.owns_lock() && deferred_.FindPending(st.st_dev, st.st_ino, pending)) {
    int pendingFd = ::open(pending.c_str(), O_RDONLY | O_CLOEXEC);
    int saved = errno;
    ::close(fd);
    if (pendingFd < 0) {
      errno = saved;
      return false;
    }
    fd = pendingFd;
    fromPending = true;
  }
  if (lock.owns_lock()) lock.unlock();
  {
    std::lock_guard<std::mutex> marks(readFromPendingMutex_);
    if (fromPending) {
      readFromPending_.insert(fd);
    } else {
      readFromPending_.erase(fd);
    }
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  file = fd;
  return true;
}

bool PosixPlatform::FileSize(NativeHandle file, std::uint64_t& size) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// POSIX has no mapping object apart from the view; the "mapping" is a
// duplicate of the descriptor so that closing it can fail or not on its own.
bool PosixPlatform::CreateMapping(NativeHandle file, std::uint64_t, NativeHandle& mapping) {
  int fd = fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  mapping = fd;
  return true;
}

// A file is read into a buffer rather than mapped, and the document takes
// the buffer over: a mapping costs a fault for every few pages and a flush
// of the address translations when it goes, and its content would still be
// copied into the document, which would then need the file's size twice.
// One view a thread at a time; a second view while one is out is read into
// pages of its own.
namespace {

// The view a thread has out, read into a buffer of the pool; one at a time.
struct ReadView {
  ByteBuffer buffer;
  const std::uint8_t* taken = nullptr;  // the view, once a document took it
  bool inUse = false;
};

ReadView& ThreadReadView() {
  static thread_local ReadView view;
  return view;
}

}  // namespace

bool PosixPlatform::MapView(NativeHandle mapping, std::uint64_t size, const std::uint8_t*& view) {
  const std::size_t wanted = static_cast<std::size_t>(size);
  ReadView& read = ThreadReadView();
  if (read.inUse) {
    // Read, not mapped: a file another program cuts while it is read fails
    // this read, where a mapping of it would end the process with SIGBUS. The
    // pages are anonymous so that UnmapView lets go of them as of a mapping.
    void* p = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    auto* bytes = static_cast<std::uint8_t*>(p);
    for (std::size_t done = 0; done < wanted;) {
      const ssize_t n = pread(static_cast<int>(mapping), bytes + done, wanted - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = n == 0 ? EIO : errno;
        munmap(p, wanted);
        errno = err;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    view = bytes;
    return true;
  }
  // Six bytes more, so that a document can take the buffer over as it is.
  read.buffer = ByteBuffer(wanted + 6);
  for (std::size_t done = 0; done < wanted;) {
    ssize_t n = pread(static_cast<int>(mapping), read.buffer.data() + done, wanted - done,
                      static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || n == 0) {
      // n == 0: the file was cut after its size was taken; a mapping would
      // fault on the missing part, this read reports it.
      const int err = n == 0 ? EIO : errno;
      read.buffer.Release();
      errno = err;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  read.inUse = true;
  read.taken = nullptr;
  view = read.buffer.data();
  return true;
}

bool PosixPlatform::TakeView(const std::uint8_t* view, ByteBuffer& out) {
  ReadView& read = ThreadReadView();
  if (!read.inUse || view != read.buffer.data()) return false;
  read.taken = view;
  out = std::move(read.buffer);
  return true;
}

bool PosixPlatform::UnmapView(const std::uint8_t* view, std::uint64_t size) {
  ReadView& read = ThreadReadView();
  if (read.inUse && (view == read.buffer.data() || view == read.taken)) {
    read.buffer.Release();
    read.taken = nullptr;
    read.inUse = false;
    return true;
  }
  return munmap(const_cast<std::uint8_t*>(view), static_cast<std::size_t>(size)) == 0;
}

bool PosixPlatform::CloseMapping(NativeHandle mapping) { return ::close(static_cast<int>(mapping)) == 0; }

bool PosixPlatform::CloseFile(NativeHandle file) {
  {
    std::lock_guard<std::mutex> marks(readFromPendingMutex_);
    readFromPending_.erase(static_cast<int>(file));
  }
  return ::close(static_cast<int>(file)) == 0;
}

bool PosixPlatform::FileIdentity(NativeHandle file, std::uint64_t& volume, std::uint64_t& index) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return false;
  volume = static_cast<std::uint64_t>(st.st_dev);
  index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool PosixPlatform::PathIdentity(std::u16string_view path, std::uint64_t& volume, std::uint64_t& index) {
  std::string native;
  struct stat st;
  if (!Native(path, native) || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  volume = static_cast<std::uint64_t>(st.st_dev);
  index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool PosixPlatform::ReadStamp(NativeHandle file, const std::uint8_t* content, std::uint64_t size, FileStamp& out) {
  if (!posix::StampOf(static_cast<int>(file), content, size, out)) return false;
  // A waiting save's new file gets a new change time when it takes its
  // place, however long ago it was written: only its content tells whether
  // it is still as read.
  std::lock_guard<std::mutex> marks(readFromPendingMutex_);
  if (readFromPending_.count(static_cast<int>(file)) != 0) out.settled = false;
  return true;
}

namespace {

// A save hands over one line at a time, and a write per line makes a file of
// a hundred thousand short lines as many system calls. The lines of a pending
// file are gathered here and written in blocks; what is left goes out at the
// commit or at an empty write. A block that fails to write is reported by the
// write that sent it; either way the target is left as it was. Saves run on
// one thread at a time, so each thread keeps its own gathering.
constexpr std::size_t kWriteBlock = 1 << 20;

struct Gathering {
  std::unordered_map<int, std::string> blocks;
  // The block of the last file, emptied and kept for the next one: a new
  // block of a megabyte would be mapped afresh and faulted in page by page
  // for every save.
  std::string spare;
};

Gathering& Gathered() {
  static thread_local Gathering gathered;
  return gathered;
}

// Writes out and forgets what was gathered for a descriptor.
bool FlushGathered(int fd) {
  Gathering& g = Gathered();
  auto it = g.blocks.find(fd);
  if (it == g.blocks.end()) return true;
  const bool ok = posix::WriteAll(fd, it->second.data(), it->second.size());
  g.spare = std::move(it->second);
  g.spare.clear();
  g.blocks.erase(it);
  return ok;
}

}  // namespace

bool PosixPlatform::BeginReplace(std::u16string_view path, PendingFile& pending) {
  pending = PendingFile{};
  std::string named;
  if (!Native(path, named)) return false;
  const std::string target = FollowLinks(named);
  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
      return false;
    }
    // A file whose permission bits grant no write is read-only for everyone,
    // root included, as a read-only file is on Windows.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      errno = EACCES;
      return false;
    }
    // Whether this user may write it (its access list, an immutable file, a
    // read-only file system), asked without opening it.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  // The replacement is made in this directory or not at all.
  if (!posix::DirectoryIdentity(posix::DirectoryOf(target), pending.directoryVolume, pending.directoryIndex))
    return false;
  // Whatever a run that died left here goes before anything is written.
  sweeper_.Sweep(posix::DirectoryOf(target));
  std::string temporary;
  int fd = posix::MakeTemporary(target, temporary);
  if (fd < 0) return false;
  if (exists) {
    // Until the content is complete the new file is this user's alone; it
    // takes the original's owner, group, mode and attributes at the commit,
    // since writing into a file drops its set-id bits and capabilities.
    fchmod(fd, 0600);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  // Descriptor numbers come round again: nothing gathered for an earlier
  // file that was never committed may reach this one.
  Gathered().blocks.erase(fd);
  pending.handle = fd;
  // A file with other hard links keeps its identity: the new content is
  // copied into it rather than renamed over it.
  pending.inPlace = exists && st.st_nlink > 1;
  pending.target = PathFromBytes(target);
  pending.temporary = PathFromBytes(temporary);
  pending.path.assign(path);
  pending.replacing = exists;
  if (exists) {
    pending.device = static_cast<std::uint64_t>(st.st_dev);
    pending.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  return true;
}


bool PosixPlatform::Write(PendingFile& pending, const void* data, std::size_t size) {
  const int fd = static_cast<int>(pending.handle);
  const char* bytes = static_cast<const char*>(data);
  // An empty write hands over everything gathered so far.
  if (size == 0) return FlushGathered(fd);
  Gathering& g = Gathered();
  auto it = g.blocks.find(fd);
  if (it != g.blocks.end() && it->second.size() + size > kWriteBlock && !FlushGathered(fd)) return false;
  if (size >= kWriteBlock) return posix::WriteAll(fd, bytes, size);
  auto [at, added] = g.blocks.try_emplace(fd);
  if (added) at->second = std::move(g.spare);
  std::string& block = at->second;
  if (block.capacity() < kWriteBlock) block.reserve(kWriteBlock);
  block.append(bytes, size);
  return true;
}

bool PosixPlatform::CommitReplace(PendingFile& pending) {
  std::string temporary, target;
  PathToBytes(pending.temporary, temporary);
  PathToBytes(pending.target, target);
  int fd = static_cast<int>(pending.handle);
  pending.handle = kNoHandle;
  const bool written = FlushGathered(fd);
  auto fail = [&](int closeFd) {
    int saved = errno;
    if (closeFd >= 0) ::close(closeFd);
    unlink(temporary.c_str());
    errno = saved;
    return false;
  };
  if (!written) return fail(fd);
  // The new file gets everything the original has; where it cannot (an
  // owner, a group or an attribute this user may not give), the original is
  // rewritten in place through the copy, and keeps them all.
  if (pending.replacing && !pending.inPlace) {
    switch (posix::CarryAttributes(target, fd)) {
      case posix::Carried::All: break;
      case posix::Carried::NotAll: pending.inPlace = true; break;
      case posix::Carried::Failed: return fail(fd);
    }
  }
  if (deferSaves_) return deferred_.Add(fd, temporary, target, pending);
  if (fsync(fd) != 0) return fail(fd);
  // The guard's own failure leaves errno as its system call did.
  if (guard_ && !(guard_->Stage() && guard_->Settle(false))) return fail(fd);
  // The target must still be the file read, in the directory the save
  // began in; the rename is made there.
  int held = -1;
  const int directory = ReadyToReplace(pending, target, held);
  if (directory < 0) return fail(fd);
  auto done = [&](bool ok) {
    const int err = errno;
    if (held >= 0) ::close(held);
    ::close(directory);
    errno = err;
    return ok;
  };
  if (pending.inPlace) {
    if (!posix::CopyInto(fd, temporary, target)) return done(fail(fd));
    ::close(fd);
    unlink(temporary.c_str());
    return done(true);
  }
  if (::close(fd) != 0) return done(fail(-1));
  if (!posix::ReplaceAsChecked(directory, temporary, target, held, &pending.expected)) return done(fail(-1));
  posix::SyncDirectory(posix::DirectoryOf(target));  // make the rename itself durable
  return done(true);
}

int PosixPlatform::ReadyToReplace(const PendingFile& pending, const std::string& target, int& held) {
  held = -1;
  if (pending.expected.known) BeforeReplacing(target);
  const int directory = posix::OpenBegunDirectory(target, pending.directoryVolume, pending.directoryIndex);
  if (directory < 0) return directory;
  if (!posix::LockForReplacing(directory)) {
    ::close(directory);
    errno = EWOULDBLOCK;
    return -1;
  }
  if (!pending.expected.known) return directory;
  if (!posix::StillAsRead(directory, posix::BaseName(target), pending.expected, pending.asRead,
                          pending.asReadSize, held)) {
    const int err = errno;
    ::close(directory);
    errno = err;
    return -1;
  }
  return directory;
}

bool PosixPlatform::SyncFileSystem(int fd) { return syncfs(fd) == 0; }

bool PosixPlatform::SyncFile(int fd) { return fsync(fd) == 0; }

bool PosixPlatform::PutInPlace(int directory, const std::string& temporary, const std::string& target,
                               bool inPlace, int held, const FileStamp* checked) {
  if (!inPlace) return posix::ReplaceAsChecked(directory, temporary, target, held, checked);
  int from = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return false;
  const bool ok = posix::CopyInto(from, temporary, target);
  const int err = errno;
  ::close(from);
  errno = err;
  return ok;
}

std::vector<FailedSave> PosixPlatform::CompleteSaves() { return deferred_.Complete(); }

PosixPlatform::PosixPlatform() = default;

PosixPlatform::~PosixPlatform() { StopCommitter(); }

void PosixPlatform::AbortReplace(PendingFile& pending) {
  int saved = errno;
  if (pending.handle != kNoHandle) Gathered().blocks.erase(static_cast<int>(pending.handle));
  if (pending.handle != kNoHandle) ::close(static_cast<int>(pending.handle));
  pending.handle = kNoHandle;
  if (std::string temporary; !pending.temporary.empty() && PathToBytes(pending.temporary, temporary))
    unlink(temporary.c_str());
  errno = saved;
}

bool PosixPlatform::Exists(std::u16string_view path) {
  struct stat st;
  std::string native;
  return Native(path, native) && stat(native.c_str(), &st) == 0;
}

bool PosixPlatform::IsDirectory(std::u16string_view path) {
  struct stat st;
  std::string native;
  return Native(path, native) && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixPlatform::RemoveFile(std::u16string_view path) {
  std::string native;
  return Native(path, native) && unlink(native.c_str()) == 0;
}

std::u16string PosixPlatform::LastErrorText() {
  const int err = errno;
  if (const std::u16string refusal = posix::TakeRefusal(); !refusal.empty() && (err == ESTALE || err == EWOULDBLOCK))
    return refusal + u"\r\n";
  errno = err;
  // Like the system texts on Windows, the text ends with its own line break.
  return FromUtf8Lenient(std::strerror(errno)) + u"\r\n";
}

std::uint32_t PosixPlatform::TickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void PosixPlatform::SleepMs(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BoxAnswer PosixPlatform::ShowBox(BoxOwner, std::u16string_view, std::u16string_view, BoxStyle style) {
  return UnseenAnswer(style);
}

void PosixPlatform::Confirm(ConfirmExchange& exchange) { exchange.lastAnswer = ConfirmAnswer::Skip; }

std::u16string ExecutableDirectory() {
  std::string buffer(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return u"./";
  buffer.resize(static_cast<std::size_t>(n));
  auto slash = buffer.rfind('/');
  return PathFromBytes(buffer.substr(0, slash + 1));
}

}  // namespace tarnwick
