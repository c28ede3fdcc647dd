// What a document tells whoever uses it. Reading, splitting, encoding and
// saving a document meet failures that its user must hear of; the document
// does not know who that is. A replace run collects them in its message log
// and counters, a reader working ahead only notes that something happened
// (and leaves the file to be read again in its turn), a search could show
// them as it goes.
#pragma once

#include <string_view>

namespace tarnwick {

class TextFile;
struct PendingFile;

class DocumentReporter {
 public:
  virtual ~DocumentReporter() = default;

  // A system call has just failed: its text goes with the next message.
  // Taken at once, before anything else can change the system's last error.
  virtual void CaptureSystemError() = 0;
  // A message ("◆" and a sentence, usually "\n" and a path); with it the
  // system's text captured since the last message, if any.
  virtual void Message(std::u16string_view text) = 0;
  // The document gave up on its file (not read, not written): one skipped file.
  virtual void SkippedFile() = 0;
  // A line could not be decoded for showing or measuring: the message is
  // shown to the user at once.
  virtual void UndecodableLine(std::u16string_view message) = 0;
  // A save's new content is complete in `pending` and about to take the
  // file's place: whoever must know it first (a run's undo journal) is told.
  // False gives the save up (the reporter has said why); the file stays.
  virtual bool Committing(const TextFile&, const PendingFile&) { return true; }
};

// A failed system call and its message: the system's text, then message + path.
void ReportFailure(DocumentReporter& reporter, std::u16string_view message, std::u16string_view path);

}  // namespace tarnwick
