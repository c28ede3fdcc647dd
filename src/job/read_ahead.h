// Reading ahead: while the job works on one document, the next file the grep
// results name is read, its kind decided and its lines split on a thread of
// its own, so that the job finds the document ready when it gets there. What
// was read ahead is used only when it is exactly what the job would have read
// itself at that moment; anything else (a failure, a message, a file saved
// since) is dropped and the job reads the file itself, as it would have.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "document/text_file.h"
#include "job/replace_job.h"

namespace tarnwick {

class ReadAhead {
 public:
  // paths: the files the run will open, in order (each change of file once).
  ReadAhead(ReplaceJob& job, std::vector<std::u16string> paths);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Opens a document as OpenAndDecideKind does, with the same result and
  // the same messages.
  int Open(std::u16string_view path, std::unique_ptr<TextFile>& doc);
  // The job has saved a document: a file read ahead of it is out of date.
  void Saved(const TextFile& doc);

 private:
  void Run();
  bool Current(const TextFile& doc) const;

  ReplaceJob& job_;
  std::unique_ptr<Platform> quiet_;  // files through the job's platform, no display
  ReplaceJob shadow_;                // collects what reading ahead would have reported
  const std::vector<std::u16string> paths_;

  std::mutex mutex_;
  std::condition_variable wake_, ready_;
  std::size_t wanted_;         // the path to read ahead, paths_.size() for none
  std::size_t working_;        // the path being read ahead, paths_.size() for none
  std::size_t readyIndex_;     // the path whose document is ready, paths_.size() for none
  std::unique_ptr<TextFile> readyDoc_;
  int readyKind_ = 0;
  bool readyClean_ = false;
  // Files saved since the document in hand began to be read.
  std::vector<TextFile::Identity> saved_;
  bool savedUnknown_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tarnwick
