// Deferred saves: batches, the thread that puts them in place, and the
// threads that let go of the originals.
#include "platform/posix/deferred_saves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>
#include <utility>

#include "platform/posix/crash_safety.h"
#include "platform/posix/file_stamp.h"
#include "platform/posix/posix_platform.h"
#include "platform/utf.h"

namespace tarnwick {

using posix::DirectoryOf;
using posix::SyncDirectory;

namespace {

// A reference to a file that keeps it from being freed while the reference
// lasts; it needs no permission to read the file.
int HoldFile(const std::string& path) {
#ifdef O_PATH
  return ::open(path.c_str(), O_PATH | O_CLOEXEC);
#else
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#endif
}

// Has the system begin writing a file's content out, without waiting.
void StartWriting(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

// A descriptor closed when it goes out of scope.
struct Descriptor {
  explicit Descriptor(int descriptor) : fd(descriptor) {}
  int fd = -1;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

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

DeferredSaves::DeferredSaves(PosixPlatform& platform) : platform_(platform) {}

DeferredSaves::~DeferredSaves() {
  StopCommitter();
  for (const Deferred& d : deferred_) unlink(d.temporary.c_str());
  releaser_.reset();
}

bool DeferredSaves::StillNamesIt(const Deferred& d) {
  if (std::get<2>(d.key).size() != 0) return true;  // a file not yet made: keyed by its name
  struct stat now;
  return stat(d.target.c_str(), &now) == 0 && now.st_dev == std::get<0>(d.key) && now.st_ino == std::get<1>(d.key);
}

bool DeferredSaves::FindPending(dev_t device, ino_t inode, std::string& temporary) const {
  if (deferred_.empty()) return false;
  auto it = index_.find(Key{device, inode, std::string()});
  if (it == index_.end() || !StillNamesIt(*it->second)) return false;
  temporary = it->second->temporary;
  return true;
}

bool DeferredSaves::Add(int fd, const std::string& temporary, const std::string& target,
                        const PendingFile& pending) {
  auto fail = [&](int closeFd) {
    int saved = errno;
    if (closeFd >= 0) ::close(closeFd);
    unlink(temporary.c_str());
    errno = saved;
    return false;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(fd);
  // The disk starts on the new file now rather than at its batch's flush,
  // so that it writes while the run makes the next files and the flush has
  // little left to wait for. Only a start: the flush still decides what is
  // on the disk, and a file system that cannot start early loses nothing.
  StartWriting(fd);
  if (::close(fd) != 0) return fail(-1);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!committer_.joinable() && batchFiles_ > 0 && batchBytes_ > 0) {
    try {
      committer_ = std::thread([this] { RunCommitter(); });
    } catch (const std::system_error&) {
      // Without the thread everything waits for Complete.
    }
  }
  Deferred next;
  next.temporary = temporary;
  next.target = target;
  next.path = pending.path;
  next.paths.push_back(pending.path);
  next.temporaryDevice = st.st_dev;
  next.temporaryInode = st.st_ino;
  next.bytes = static_cast<std::uint64_t>(st.st_size);
  next.inPlace = pending.inPlace;
  // The file as read (its hash tells the content: the bytes read are not
  // kept), and where the save began.
  next.expected = pending.expected;
  next.directoryVolume = pending.directoryVolume;
  next.directoryIndex = pending.directoryIndex;
  for (;;) {
    // Read from an earlier save's new file that has since been copied into
    // its target: the target, as the copy left it, is what was read.
    if (auto copied = copiedInto_.find({static_cast<dev_t>(next.expected.volume),
                                        static_cast<ino_t>(next.expected.index)});
        next.expected.known && copied != copiedInto_.end()) {
      next.expected.volume = copied->second.volume;
      next.expected.index = copied->second.index;
      next.expected.modified = copied->second.modified;
      next.expected.settled = false;  // just written: told by its content
    }
    // The target as it is now: an earlier save of it may have been put in
    // place since this one began, and then the new file is the original.
    struct stat now;
    next.key = stat(target.c_str(), &now) == 0 ? Key{now.st_dev, now.st_ino, std::string()}
                                               : Key{0, 0, target};
    auto it = index_.find(next.key);
    // An inode freed by another program's rename over the earlier target
    // can be given to a new file that then takes another name's place:
    // the same number is the same file only while the earlier target
    // still has it.
    if (it != index_.end() && !StillNamesIt(*it->second)) {
      index_.erase(it);
      it = index_.end();
    }
    if (it == index_.end()) {
      index_.emplace(next.key, deferred_.insert(deferred_.end(), std::move(next)));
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
      // The target is still the file the earlier save read.
      next.expected = earlier.expected;
      earlier.paths.push_back(std::move(next.paths.back()));
      next.paths = std::move(earlier.paths);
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

void DeferredSaves::CommitBatch(std::unique_lock<std::mutex>& lock) {
  std::vector<List::iterator> batch;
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
  auto dropWith = [&](std::size_t i, std::u16string text) {
    failed.push_back({batch[i]->path, std::move(text), batch[i]->saves, batch[i]->paths});
    unlink(batch[i]->temporary.c_str());
    dropped[i] = true;
  };
  auto drop = [&](std::size_t i) { dropWith(i, platform_.LastErrorText()); };
  // The guard's record of the batch is written first, so that the flush of
  // the saves' file system below carries it where it lies on the same one.
  SaveGuard* guard = platform_.guard_;
  bool guarded = guard == nullptr || guard->Stage();
  struct stat staging {};
  std::string stagingName;
  const bool stagingKnown =
      guard != nullptr && guarded && PathToBytes(guard->StagingDirectory(), stagingName) &&
      stat(stagingName.c_str(), &staging) == 0;
  std::set<dev_t> flushed;
  // Every new file reaches the disk before any takes its original's place,
  // so that a crash at any moment leaves each file old or new, never short.
  // One flush of each file system writes them all in one go; where that
  // fails, each file is flushed on its own so that only those that cannot
  // be written are given up.
  std::set<dev_t> done;
  for (std::size_t first = 0; first < batch.size(); ++first) {
    const dev_t device = batch[first]->temporaryDevice;
    if (!done.insert(device).second) continue;
    const std::string dir = DirectoryOf(batch[first]->temporary);
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dfd >= 0 && platform_.SyncFileSystem(dfd);
    if (dfd >= 0) ::close(dfd);
    if (synced) flushed.insert(device);
    if (synced) continue;
    for (std::size_t i = first; i < batch.size(); ++i) {
      if (batch[i]->temporaryDevice != device) continue;
      int fd = ::open(batch[i]->temporary.c_str(), O_RDONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && platform_.SyncFile(fd);
      const int err = errno;
      if (fd >= 0) ::close(fd);
      errno = err;
      if (!ok) drop(i);
    }
  }
  if (guard != nullptr && guarded) guarded = guard->Settle(stagingKnown && flushed.count(staging.st_dev) != 0);
  if (!guarded) {
    const std::u16string problem = guard->Problem();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!dropped[i]) dropWith(i, problem);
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
      // The target must still be the file read, in the directory the save
      // began in: anything else is refused and named, its new file dropped.
      if (d.expected.known) platform_.BeforeReplacing(d.target);
      // Closed (and its lock let go) however this ends, a throw included.
      const Descriptor directory{posix::OpenBegunDirectory(d.target, d.directoryVolume, d.directoryIndex)};
      const bool asRead = directory.fd >= 0 && posix::LockForReplacing(directory.fd) &&
                          (!d.expected.known || posix::StillAsRead(directory.fd, posix::BaseName(d.target),
                                                                    d.expected, nullptr, 0, held));
      // A file copied into keeps its identity: nothing to hold across it.
      const Descriptor heldAcrossCopy{d.inPlace ? std::exchange(held, -1) : -1};
      if (!asRead) {
        const std::u16string refusal = posix::TakeRefusal();
        if (refusal.empty()) {
          drop(i);
        } else {
          dropWith(i, refusal + u"\r\n");
        }
      } else if (held < 0 && !d.inPlace) {
        held = HoldFile(d.target);
      }
      if (asRead && !platform_.PutInPlace(directory.fd, d.temporary, d.target, d.inPlace, held, &d.expected)) {
        // Written to between the check and the replacement: refused as a
        // change, the original kept with what was written.
        const int err = errno;
        if (const std::u16string refusal = posix::TakeRefusal(); !refusal.empty() && err == ESTALE) {
          dropWith(i, refusal + u"\r\n");
        } else {
          drop(i);
        }
      } else if (asRead && d.inPlace) {
        if (FileStamp now; posix::StampAfterCopy(d.target, now))
          copiedInto_[{d.temporaryDevice, d.temporaryInode}] = now;
        unlink(d.temporary.c_str());
      } else if (asRead) {
        renamedDirectories_[d.temporaryDevice].insert(DirectoryOf(d.target));
      }
    }
    if (auto at = index_.find(d.key); at != index_.end() && at->second == batch[i]) index_.erase(at);
    deferred_.erase(batch[i]);
    lock.unlock();
    batchDone_.notify_all();
    releaser_->Release(held);
  }
  lock.lock();
  failedSaves_.insert(failedSaves_.end(), failed.begin(), failed.end());
}

void DeferredSaves::RunCommitter() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wakeCommitter_.wait(lock, [this] {
      return stopCommitter_ || waitingFiles_ >= batchFiles_ || waitingBytes_ >= batchBytes_;
    });
    if (stopCommitter_) return;
    try {
      CommitBatch(lock);
    } catch (...) {
      // What is left waits for Complete, which the run always reaches:
      // the saves of the broken batch are handed back to it.
      if (!lock.owns_lock()) lock.lock();
      for (Deferred& d : deferred_) d.taken = false;
      batchDone_.notify_all();
      return;
    }
  }
}

void DeferredSaves::StopCommitter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopCommitter_ = true;
  }
  wakeCommitter_.notify_all();
  if (committer_.joinable()) committer_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  stopCommitter_ = false;
}

std::vector<FailedSave> DeferredSaves::Complete() {
  StopCommitter();
  std::vector<FailedSave> failed;
  std::map<dev_t, std::set<std::string>> directories;
  {
    std::unique_lock<std::mutex> lock(mutex_);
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

}  // namespace tarnwick
