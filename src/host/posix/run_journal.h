// The undo journal of one run that writes files (apply, edit): opened before
// the run's first save, fed by the job, made durable by the platform before
// it puts saves in place, and closed once the run's saves are complete.
#pragma once

#include <memory>
#include <string>

#include "host/posix/undo_command.h"
#include "journal/journal.h"
#include "journal/journal_document.h"
#include "platform/posix/journal_files_posix.h"

namespace tarnwick {

class PosixPlatform;
struct ReplaceJob;

// The journal's options, kept in each writing command's option table:
//   {"journal", 0, true}, {"no-journal", 0, false}
// Takes the option when it is one of them (true); false for any other.
bool TakeJournalOption(const std::string& name, const std::string& value, JournalOption& option);
// Gives false after reporting a usage error (an empty directory, both given).
bool CheckJournalOption(const JournalOption& option, bool directoryGiven);

class RunJournal {
 public:
  RunJournal() = default;
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;
  // Detaches itself from the platform and the job.
  ~RunJournal();

  // Opens the run's journal (unless the option turns it off) and attaches
  // it to the platform and the job. False after telling why on stderr:
  // nothing may be written then.
  bool Open(const JournalOption& option, const std::string& base, PosixPlatform& platform, ReplaceJob& job);
  // After the run's saves are complete: marks the run closed (or removes it
  // when it recorded nothing). False after telling why.
  bool Close();
  // The run's name when it recorded a file, else empty.
  std::string KeptRun() const { return kept_ ? journal_->id() : std::string(); }

 private:
  PosixJournalFiles files_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<JournalGuard> guard_;
  std::unique_ptr<JournalRecorder> recorder_;
  PosixPlatform* platform_ = nullptr;
  ReplaceJob* job_ = nullptr;
  bool kept_ = false;
};

}  // namespace tarnwick
