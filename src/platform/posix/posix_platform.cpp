// POSIX files, errors and time for the portable core.
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/utf.h"

namespace tarnwick {
namespace {

std::string Native(std::u16string_view path) { return ToUtf8(path); }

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

// The directory part of a path, with its final "/" ("" for a bare name).
std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new hidden file beside the target; the name is short so that it fits
// wherever the target's own name does.
int MakeTemporary(const std::string& target, std::string& temporary) {
  temporary = DirectoryOf(target) + ".tarnwick-XXXXXX";
  return mkstemp(temporary.data());
}

// Copies the whole content of one descriptor over another from offset 0,
// cuts the rest and flushes it to disk.
bool CopyOver(int from, int to) {
  char buffer[1 << 16];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(from, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = pwrite(to, buffer + done, static_cast<std::size_t>(n - done), offset + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
    offset += n;
  }
  return ftruncate(to, offset) == 0 && fsync(to) == 0;
}

// Copies the content of `from` into the target, whose identity (and so its
// other hard links) is kept. The old content waits in a file beside it until
// the new one is wholly in place and is put back if the copy fails.
bool CopyInto(int from, const std::string& target) {
  std::string backup;
  int original = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (original < 0) return false;
  int saved = MakeTemporary(target, backup);
  if (saved < 0 || !CopyOver(original, saved)) {
    int err = errno;
    if (saved >= 0) {
      ::close(saved);
      unlink(backup.c_str());
    }
    ::close(original);
    errno = err;
    return false;
  }
  bool ok = CopyOver(from, original);
  int err = errno;
  if (!ok) CopyOver(saved, original);  // put the old content back
  ::close(saved);
  unlink(backup.c_str());
  if (::close(original) != 0 && ok) {
    ok = false;
    err = errno;
  }
  errno = err;
  return ok;
}

// Makes the entries of a directory durable; a failure costs only the
// durability of a rename already done, so it is not reported.
void SyncDirectory(std::string dir) {
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
}

// A reference to a file that keeps it from being freed while the reference
// lasts; it needs no permission to read the file.
int HoldFile(const std::string& path) {
#ifdef O_PATH
  return ::open(path.c_str(), O_PATH | O_CLOEXEC);
#else
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#endif
}

}  // namespace

// Renaming a new file over its original frees the original's blocks, and a
// file system that discards freed blocks at once waits for the device then,
// one file after another. The originals are held open across their renames
// instead and let go by a few threads side by side, so that the device has
// several of them in hand at a time and the renames need not wait for each.
class OriginalReleaser {
 public:
  explicit OriginalReleaser(std::size_t files) {
    const std::size_t threads = std::min<std::size_t>(files, 8);
    try {
      for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      // Without threads every descriptor is closed where it is handed over.
    }
  }
  OriginalReleaser(const OriginalReleaser&) = delete;
  OriginalReleaser& operator=(const OriginalReleaser&) = delete;
  ~OriginalReleaser() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Takes over a descriptor; waits while many are still to be closed, so
  // that a large run does not hold more descriptors than it may.
  void Release(int fd) {
    if (fd < 0) return;
    if (threads_.empty()) {
      ::close(fd);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return waiting_.size() < kMostWaiting; });
    waiting_.push_back(fd);
    lock.unlock();
    ready_.notify_one();
  }

 private:
  static constexpr std::size_t kMostWaiting = 64;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return done_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      const int fd = waiting_.front();
      waiting_.pop_front();
      lock.unlock();
      room_.notify_one();
      ::close(fd);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<int> waiting_;
  bool done_ = false;
  std::vector<std::thread> threads_;
};

bool PosixPlatform::OpenForRead(std::u16string_view path, NativeHandle& file) {
  const std::string native = Native(path);
  // Held from the open to the look-up below, so that no pending save of the
  // file is put in place between them: either the file opened is already
  // the new one or its pending save is found and read instead.
  std::unique_lock<std::mutex> lock(deferMutex_, std::defer_lock);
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
  if (!deferred_.empty()) {
    auto it = deferredIndex_.find(DeferredKey{st.st_dev, st.st_ino, std::string()});
    if (it != deferredIndex_.end()) {
      int pendingFd = ::open(it->second->temporary.c_str(), O_RDONLY | O_CLOEXEC);
      int saved = errno;
      ::close(fd);
      if (pendingFd < 0) {
        errno = saved;
        return false;
      }
      fd = pendingFd;
    }
  }
  if (lock.owns_lock()) lock.unlock();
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

// A file of up to a few megabytes is read into a buffer rather than mapped,
// and the document takes the buffer over: a mapping costs a fault for every
// few pages and a flush of the address translations when it goes, and its
// content would still be copied into the document.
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
  if (size > kReadViewLimit || read.inUse) {
    void* p = mmap(nullptr, wanted, PROT_READ, MAP_PRIVATE, static_cast<int>(mapping), 0);
    if (p == MAP_FAILED) return false;
    view = static_cast<const std::uint8_t*>(p);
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

bool PosixPlatform::CloseFile(NativeHandle file) { return ::close(static_cast<int>(file)) == 0; }

bool PosixPlatform::FileIdentity(NativeHandle file, std::uint64_t& volume, std::uint64_t& index) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return false;
  volume = static_cast<std::uint64_t>(st.st_dev);
  index = static_cast<std::uint64_t>(st.st_ino);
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

bool WriteAll(int fd, const char* p, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes out and forgets what was gathered for a descriptor.
bool FlushGathered(int fd) {
  Gathering& g = Gathered();
  auto it = g.blocks.find(fd);
  if (it == g.blocks.end()) return true;
  const bool ok = WriteAll(fd, it->second.data(), it->second.size());
  g.spare = std::move(it->second);
  g.spare.clear();
  g.blocks.erase(it);
  return ok;
}

}  // namespace

bool PosixPlatform::BeginReplace(std::u16string_view path, PendingFile& pending) {
  pending = PendingFile{};
  const std::string target = FollowLinks(Native(path));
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
  std::string temporary;
  int fd = MakeTemporary(target, temporary);
  if (fd < 0) return false;
  if (exists) {
    // Keep the original's permissions and, where allowed, its owner.
    if (fchmod(fd, st.st_mode & 07777) != 0 ||
        (fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)) {
      int saved = errno;
      ::close(fd);
      unlink(temporary.c_str());
      errno = saved;
      return false;
    }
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
  pending.target = FromUtf8Lenient(target);
  pending.temporary = FromUtf8Lenient(temporary);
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
  if (size >= kWriteBlock) return WriteAll(fd, bytes, size);
  auto [at, added] = g.blocks.try_emplace(fd);
  if (added) at->second = std::move(g.spare);
  std::string& block = at->second;
  if (block.capacity() < kWriteBlock) block.reserve(kWriteBlock);
  block.append(bytes, size);
  return true;
}

bool PosixPlatform::CommitReplace(PendingFile& pending) {
  const std::string temporary = ToUtf8(pending.temporary);
  const std::string target = ToUtf8(pending.target);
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
  if (deferSaves_) {
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(fd);
    if (::close(fd) != 0) return fail(-1);
    std::unique_lock<std::mutex> lock(deferMutex_);
    if (!committer_.joinable() && batchFiles_ > 0 && batchBytes_ > 0) {
      try {
        committer_ = std::thread([this] { RunCommitter(); });
      } catch (const std::system_error&) {
        // Without the thread everything waits for CompleteSaves.
      }
    }
    Deferred next;
    next.temporary = temporary;
    next.target = target;
    next.path = pending.path;
    next.temporaryDevice = st.st_dev;
    next.bytes = static_cast<std::uint64_t>(st.st_size);
    next.inPlace = pending.inPlace;
    for (;;) {
      // The target as it is now: an earlier save of it may have been put in
      // place since this one began, and then the new file is the original.
      struct stat now;
      next.key = stat(target.c_str(), &now) == 0 ? DeferredKey{now.st_dev, now.st_ino, std::string()}
                                                 : DeferredKey{0, 0, target};
      auto it = deferredIndex_.find(next.key);
      if (it == deferredIndex_.end()) {
        deferredIndex_.emplace(next.key, deferred_.insert(deferred_.end(), std::move(next)));
        break;
      }
      Deferred& earlier = *it->second;
      if (!earlier.taken) {
        // A later save of the same file was made from the earlier one's new
        // content (reads see it), so it takes the earlier one's place.
        unlink(earlier.temporary.c_str());
        waitingBytes_ -= earlier.bytes;
        --waitingFiles_;
        next.saves = earlier.saves + 1;
        earlier = std::move(next);
        break;
      }
      // The earlier save is being put in place right now; this one follows it.
      batchDone_.wait(lock);
    }
    ++waitingFiles_;
    waitingBytes_ += static_cast<std::uint64_t>(st.st_size);
    if (waitingFiles_ >= batchFiles_ || waitingBytes_ >= batchBytes_) wakeCommitter_.notify_one();
    return true;
  }
  if (fsync(fd) != 0) return fail(fd);
  if (pending.inPlace) {
    if (!CopyInto(fd, target)) return fail(fd);
    ::close(fd);
    unlink(temporary.c_str());
    return true;
  }
  if (::close(fd) != 0) return fail(-1);
  if (rename(temporary.c_str(), target.c_str()) != 0) return fail(-1);
  SyncDirectory(DirectoryOf(target));  // make the rename itself durable
  return true;
}

bool PosixPlatform::SyncFileSystem(int fd) { return syncfs(fd) == 0; }

bool PosixPlatform::SyncFile(int fd) { return fsync(fd) == 0; }

bool PosixPlatform::PutInPlace(const std::string& temporary, const std::string& target, bool inPlace) {
  if (!inPlace) return rename(temporary.c_str(), target.c_str()) == 0;
  int from = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return false;
  const bool ok = CopyInto(from, target);
  const int err = errno;
  ::close(from);
  errno = err;
  return ok;
}

void PosixPlatform::CommitBatch(std::unique_lock<std::mutex>& lock) {
  std::vector<DeferredList::iterator> batch;
  for (auto it = deferred_.begin(); it != deferred_.end(); ++it) {
    if (it->taken) continue;
    it->taken = true;
    batch.push_back(it);
  }
  waitingFiles_ = 0;
  waitingBytes_ = 0;
  if (batch.empty()) return;
  if (!releaser_) releaser_ = std::make_unique<OriginalReleaser>(8);
  lock.unlock();

  std::vector<FailedSave> failed;
  std::vector<bool> dropped(batch.size(), false);
  auto drop = [&](std::size_t i) {
    failed.push_back({batch[i]->path, LastErrorText(), batch[i]->saves});
    unlink(batch[i]->temporary.c_str());
    dropped[i] = true;
  };
  // Every new file reaches the disk before any takes its original's place,
  // so that a crash at any moment leaves each file old or new, never short.
  // One flush of each file system writes them all in one go; where that
  // fails, each file is flushed on its own so that only those that cannot
  // be written are given up.
  std::set<dev_t> done;
  for (std::size_t first = 0; first < batch.size(); ++first) {
    const dev_t device = batch[first]->temporaryDevice;
    if (!done.insert(device).second) continue;
    std::string dir = DirectoryOf(batch[first]->temporary);
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dfd >= 0 && SyncFileSystem(dfd);
    if (dfd >= 0) ::close(dfd);
    if (synced) continue;
    for (std::size_t i = first; i < batch.size(); ++i) {
      if (batch[i]->temporaryDevice != device) continue;
      int fd = ::open(batch[i]->temporary.c_str(), O_RDONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && SyncFile(fd);
      const int err = errno;
      if (fd >= 0) ::close(fd);
      errno = err;
      if (!ok) drop(i);
    }
  }
  // Each file in place under the lock, so that a read of it sees either
  // the pending save or the file that replaced it. The original is held
  // across its rename and let go elsewhere: freeing its blocks can take the
  // device a while.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Deferred& d = *batch[i];
    int held = -1;
    lock.lock();
    if (!dropped[i]) {
      held = d.inPlace ? -1 : HoldFile(d.target);
      if (!PutInPlace(d.temporary, d.target, d.inPlace)) {
        drop(i);
      } else if (d.inPlace) {
        unlink(d.temporary.c_str());
      } else {
        renamedDirectories_[d.temporaryDevice].insert(DirectoryOf(d.target));
      }
    }
    deferredIndex_.erase(d.key);
    deferred_.erase(batch[i]);
    lock.unlock();
    batchDone_.notify_all();
    releaser_->Release(held);
  }
  lock.lock();
  failedSaves_.insert(failedSaves_.end(), failed.begin(), failed.end());
}

void PosixPlatform::RunCommitter() {
  std::unique_lock<std::mutex> lock(deferMutex_);
  for (;;) {
    wakeCommitter_.wait(lock, [this] {
      return stopCommitter_ || waitingFiles_ >= batchFiles_ || waitingBytes_ >= batchBytes_;
    });
    if (stopCommitter_) return;
    try {
      CommitBatch(lock);
    } catch (...) {
      // What is left waits for CompleteSaves, which the run always reaches:
      // the saves of the broken batch are handed back to it.
      if (!lock.owns_lock()) lock.lock();
      for (Deferred& d : deferred_) d.taken = false;
      batchDone_.notify_all();
      return;
    }
  }
}

void PosixPlatform::StopCommitter() {
  {
    std::lock_guard<std::mutex> lock(deferMutex_);
    stopCommitter_ = true;
  }
  wakeCommitter_.notify_all();
  if (committer_.joinable()) committer_.join();
  std::lock_guard<std::mutex> lock(deferMutex_);
  stopCommitter_ = false;
}

std::vector<FailedSave> PosixPlatform::CompleteSaves() {
  StopCommitter();
  std::vector<FailedSave> failed;
  std::map<dev_t, std::set<std::string>> directories;
  {
    std::unique_lock<std::mutex> lock(deferMutex_);
    CommitBatch(lock);
    failed.swap(failedSaves_);
    directories.swap(renamedDirectories_);
  }
  // The renames themselves: one flush of each file system where they span
  // several directories, else of the one directory.
  for (const auto& [device, names] : directories) {
    int dfd = -1;
    if (names.size() > 1) {
      const std::string& any = *names.begin();
      dfd = ::open(any.empty() ? "." : any.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (dfd >= 0 && syncfs(dfd) == 0) {
      ::close(dfd);
      continue;
    }
    if (dfd >= 0) ::close(dfd);
    for (const std::string& dir : names) SyncDirectory(dir);
  }
  releaser_.reset();
  return failed;
}

PosixPlatform::PosixPlatform() = default;

PosixPlatform::~PosixPlatform() {
  StopCommitter();
  // What never reached its place is dropped; the originals stay.
  for (const Deferred& d : deferred_) unlink(d.temporary.c_str());
  releaser_.reset();
}

void PosixPlatform::AbortReplace(PendingFile& pending) {
  int saved = errno;
  if (pending.handle != kNoHandle) Gathered().blocks.erase(static_cast<int>(pending.handle));
  if (pending.handle != kNoHandle) ::close(static_cast<int>(pending.handle));
  pending.handle = kNoHandle;
  if (!pending.temporary.empty()) unlink(ToUtf8(pending.temporary).c_str());
  errno = saved;
}

bool PosixPlatform::Exists(std::u16string_view path) {
  struct stat st;
  return stat(Native(path).c_str(), &st) == 0;
}

bool PosixPlatform::IsDirectory(std::u16string_view path) {
  struct stat st;
  return stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixPlatform::RemoveFile(std::u16string_view path) { return unlink(Native(path).c_str()) == 0; }

std::u16string PosixPlatform::LastErrorText() {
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

int PosixPlatform::ShowBox(BoxOwner, std::u16string_view, std::u16string_view, unsigned type) {
  return (type & 0x0F) == box::kYesNo ? box::kIdNo : box::kIdOk;
}

void PosixPlatform::Confirm(ConfirmExchange& exchange) { exchange.lastAnswer = control::kConfirmSkip; }

std::u16string ExecutableDirectory() {
  std::string buffer(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return u"./";
  buffer.resize(static_cast<std::size_t>(n));
  auto slash = buffer.rfind('/');
  return FromUtf8Lenient(buffer.substr(0, slash + 1));
}

}  // namespace tarnwick
