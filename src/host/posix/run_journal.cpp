// The undo journal of one run of the command-line tool.
#include "host/posix/run_journal.h"

#include <iostream>

#include "host/posix/command_line.h"
#include "host/posix/messages.h"
#include "job/replace_job.h"
#include "platform/posix/posix_platform.h"

namespace tarnwick {

// Turns the journal options into an undo journal attached to one run. The options are gathered and
// checked first; Open then creates the journal and lends the platform a guard and the job a
// recorder, both as raw pointers into RunJournal. Close or the destructor takes those pointers
// back, so platform and job must outlive the attachment.
bool TakeJournalOption(const std::string& name, const std::string& value, JournalOption& option) {
  if (name == "journal") {
    option.directory = value;
    return true;
  }
  if (name == "no-journal") {
    option.off = true;
    return true;
  }
  return false;
}

bool CheckJournalOption(const JournalOption& option, bool directoryGiven) {
  // An empty directory also means the option was absent, so only directoryGiven tells `--journal=`
  // from no option.
  if (directoryGiven && option.directory.empty()) {
    (void)UsageError(Tr("the journal directory is empty"));
    return false;
  }
  if (directoryGiven && option.off) {
    (void)UsageError(Tr("--journal and --no-journal exclude each other"));
    return false;
  }
  return true;
}

RunJournal::~RunJournal() {
  if (platform_) platform_->SetSaveGuard(nullptr);
  if (job_) job_->journal = nullptr;
}

bool RunJournal::Open(const JournalOption& option, const std::string& base, PosixPlatform& platform,
                      ReplaceJob& job) {
  // journal_ stays null here, which makes Close succeed at once and KeptRun return an empty name.
  if (option.off) return true;
  std::string problem;
  const std::string directory = JournalDirectory(option, problem);
  if (directory.empty() ||
      Journal::Open(files_, directory, base, journal_, problem) != JournalStatus::Ok) {
    std::cerr << "tarnwick: "
              << Tr("cannot keep the undo journal: {problem} (--journal=DIR names another place, --no-journal "
                    "keeps none); nothing was written",
                    {{"problem", problem}})
              << "\n";
    return false;
  }
  guard_ = std::make_unique<JournalGuard>(*journal_);
  recorder_ = std::make_unique<JournalRecorder>(*journal_);
  platform_ = &platform;
  job_ = &job;
  platform.SetSaveGuard(guard_.get());
  job.journal = recorder_.get();
  return true;
}

bool RunJournal::Close() {
  if (!journal_) return true;
  if (platform_) platform_->SetSaveGuard(nullptr);
  if (job_) job_->journal = nullptr;
  // Forgetting both keeps the destructor from touching a platform or job that may be gone by then.
  platform_ = nullptr;
  job_ = nullptr;
  std::string problem;
  const bool closed = journal_->Close(problem);
  // Set before the failure check, so KeptRun names a run with recorded files even when closing
  // failed.
  kept_ = journal_->files() > 0;
  if (!closed) {
    std::cerr << "tarnwick: "
              << Tr("cannot close the undo journal's run {run}: {problem}", {{"run", journal_->id()}, {"problem", problem}})
              << "\n";
    return false;
  }
  return true;
}

}  // namespace tarnwick
