// The undo journal's files on POSIX: directories, whole files written
// durably (a new file flushed, renamed over the name, the directory
// flushed), and the identity of a file.
#pragma once

#include "platform/journal_files.h"

namespace tarnwick {

class PosixJournalFiles : public JournalFiles {
 public:
  bool MakeDirectories(const std::string& dir) override;
  bool Trusted(const std::string& dir) override;
  bool List(const std::string& dir, std::vector<std::string>& names) override;
  bool WriteDurably(const std::string& dir, const std::string& name, std::string_view bytes) override;
  bool WriteStaged(const std::string& dir, const std::string& name, std::string_view bytes) override;
  bool SyncStaged(const std::string& dir, const std::vector<std::string>& names) override;
  bool Read(const std::string& path, std::string& bytes) override;
  bool Exists(const std::string& path) override;
  bool Remove(const std::string& path) override;
  bool Identify(const std::string& path, std::uint64_t& device, std::uint64_t& inode,
                std::uint32_t& mode) override;
  std::string Absolute(const std::string& path) override;
  std::int64_t NowMicroseconds() override;
  std::uint32_t ProcessId() override;
  std::string LastError() override;

 private:
  // A new file beside the name, renamed over it; flushed first when asked.
  bool WriteNew(const std::string& dir, const std::string& name, std::string_view bytes, bool flush);
  // The reason of the last refusal that is no system error, until asked.
  std::string problem_;
};

}  // namespace tarnwick
