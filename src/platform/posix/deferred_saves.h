// Saves put off and put in place a batch at a time: the finished new files of
// a run wait beside their originals, a thread flushes the file system once
// per batch and puts each in place while the run goes on, and the end of the
// run does the same for the rest.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/platform.h"

namespace tarnwick {

class PosixPlatform;
class OriginalReleaser;

class DeferredSaves {
 public:
  // The steps of completing a save (flushing, putting in place, the
  // system's text of a failure) are the platform's, so that a test can make
  // any of them fail.
  explicit DeferredSaves(PosixPlatform& platform);
  DeferredSaves(const DeferredSaves&) = delete;
  DeferredSaves& operator=(const DeferredSaves&) = delete;
  // What never reached its place is dropped; the originals stay.
  ~DeferredSaves();

  void SetBatch(std::size_t files, std::uint64_t bytes) {
    batchFiles_ = files;
    batchBytes_ = bytes;
  }

  // A read holds this from its open to its look-up of pending saves, so that
  // no pending save of the file is put in place between them.
  std::mutex& Mutex() { return mutex_; }
  // The pending new file of the file with this identity (the mutex held);
  // false when none waits.
  bool FindPending(dev_t device, ino_t inode, std::string& temporary) const;

  // Takes over a finished new file (descriptor `fd`, flushed of what was
  // gathered for it) that is to replace `target`; closes it either way.
  bool Add(int fd, const std::string& temporary, const std::string& target, const PendingFile& pending);
  // Puts everything waiting in place and gives back what could not be.
  std::vector<FailedSave> Complete();
  // Waits for a batch being put in place and stops the thread that does it.
  void StopCommitter();

 private:
  // An existing file by its identity, a file not yet made by its path.
  using Key = std::tuple<dev_t, ino_t, std::string>;

  struct Deferred {
    std::string temporary;        // the finished new file
    std::string target;           // what it replaces (a link's target)
    std::u16string path;          // the name the last save was given
    Key key;                      // the target as it was when saved
    dev_t temporaryDevice = 0;    // the file system to flush
    ino_t temporaryInode = 0;
    std::uint64_t bytes = 0;
    bool inPlace = false;
    bool taken = false;           // in a batch being put in place
    std::uint32_t saves = 1;
    std::vector<std::u16string> paths;  // each save's name, in order
    // The file as the first save of the chain read it, and the directory
    // the save began in: what must still be there when it is put in place.
    FileStamp expected;
    std::uint64_t directoryVolume = 0;
    std::uint64_t directoryIndex = 0;
  };
  using List = std::list<Deferred>;

  // Whether the file a save was keyed by is still its target's file.
  static bool StillNamesIt(const Deferred& d);
  // Puts every waiting save in place: called with the mutex held, which it
  // lets go while the disk works.
  void CommitBatch(std::unique_lock<std::mutex>& lock);
  void RunCommitter();

  PosixPlatform& platform_;
  std::size_t batchFiles_ = 0;
  std::uint64_t batchBytes_ = 0;
  // Guards everything below: saves are made on the job's thread, reads may
  // come from another, and the committer puts files in place on its own.
  std::mutex mutex_;
  std::condition_variable wakeCommitter_, batchDone_;
  // Saves waiting or being put in place, in the order of each file's first
  // save, so that failures are reported in the order of the run.
  List deferred_;
  std::map<Key, List::iterator> index_;
  std::size_t waitingFiles_ = 0;
  std::uint64_t waitingBytes_ = 0;
  std::vector<FailedSave> failedSaves_;
  std::map<dev_t, std::set<std::string>> renamedDirectories_;
  // A file read from a pending save that was then copied into a file with
  // other hard links is that file now: the new file's identity, and the
  // target's identity and time after the copy.
  std::map<std::pair<dev_t, ino_t>, FileStamp> copiedInto_;
  std::unique_ptr<OriginalReleaser> releaser_;
  std::thread committer_;
  bool stopCommitter_ = false;
};

}  // namespace tarnwick
