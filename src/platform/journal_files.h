// The file system as the undo journal sees it: directories, whole files
// written durably, and the identity of a file. The journal above it keeps
// the format; each platform implements the calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// What the journal needs of the file system; POSIX implements it with
// system calls (platform/posix/journal_files_posix.h), tests may fake it.
// Paths are native (UTF-8 on POSIX). Each call that fails leaves its reason
// for LastError.
class JournalFiles {
 public:
  virtual ~JournalFiles() = default;
  // Makes a directory and its missing parents; true when it exists.
  virtual bool MakeDirectories(const std::string& dir) = 0;
  // Whether a journal may be kept in or read from this directory: one that
  // another user owns or may write to could hold runs of theirs (as ssh
  // refuses such a directory of keys).
  virtual bool Trusted(const std::string&) { return true; }
  // The names in a directory (no "." or ".."), in no order.
  virtual bool List(const std::string& dir, std::vector<std::string>& names) = 0;
  // Writes a whole file: a new file beside it, flushed, renamed over the
  // name, then the directory flushed. Either the old file or the new one.
  virtual bool WriteDurably(const std::string& dir, const std::string& name, std::string_view bytes) = 0;
  // Writes a whole file as WriteDurably does but flushes nothing: a new
  // file renamed over the name. SyncStaged then makes such files (named in
  // dir) and the directory durable; a flush of the whole file system after
  // the write does the same. Without a way to put the flush off, the write
  // is durable at once.
  virtual bool WriteStaged(const std::string& dir, const std::string& name, std::string_view bytes) {
    return WriteDurably(dir, name, bytes);
  }
  virtual bool SyncStaged(const std::string&, const std::vector<std::string>&) { return true; }
  virtual bool Read(const std::string& path, std::string& bytes) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Removes a file, or an empty directory.
  virtual bool Remove(const std::string& path) = 0;
  // The identity and permission bits of the file a path names (links
  // followed); false when there is none.
  virtual bool Identify(const std::string& path, std::uint64_t& device, std::uint64_t& inode,
                        std::uint32_t& mode) = 0;
  // A path as the same file is named from any directory: a relative one
  // joined to the current directory.
  virtual std::string Absolute(const std::string& path) { return path; }
  // Now, in microseconds since 1970 (UTC), and the process's number.
  virtual std::int64_t NowMicroseconds() = 0;
  virtual std::uint32_t ProcessId() = 0;
  virtual std::string LastError() = 0;
};

}  // namespace tarnwick
