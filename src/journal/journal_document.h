// The journal entry of a document about to be saved: the content it was read
// from, and what its save writes (its signature, each line's bytes and line
// end), with the original bytes of every line it changed.
#pragma once

#include <string>

#include "document/text_file.h"
#include "journal/journal.h"
#include "job/replace_job.h"

namespace tarnwick {

// target: the file the save replaces (a link's target), path: the name the
// run gave it; both native.
JournalEntry DescribeSave(const TextFile& document, std::string target, std::string path);

// A run's journal as what its job tells of each save.
class JournalRecorder final : public SaveRecorder {
 public:
  explicit JournalRecorder(Journal& journal) : journal_(journal) {}
  void Record(const TextFile& document, std::u16string_view target) override;

 private:
  Journal& journal_;
};

}  // namespace tarnwick
