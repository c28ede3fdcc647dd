// One grep-result line, "path(N): text": parsed, its file opened or kept,
// line N replaced, and every failure turned into one message and one outcome.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/text_file.h"
#include "job/replace_job.h"

namespace tarnwick {

class TextFile;

// What became of one grep-result line: replaced, or not and why.
enum class [[nodiscard]] LineOutcome {
  Replaced = 0,
  OpenFailed = -1,
  BadFormat = -2,
  SaveFailed = -3,
  BinaryFile = -4,
  NoSuchLine = -5,
  ConvertFailed = -6,
  LongLineKept = -7,
  Stale = -8,  // the line no longer holds what its search read
  // The line already holds the text: nothing to write, and not counted as
  // replaced.
  Unchanged = 1,
};

// A line as a search of the run's own read it (the command line's
// replace): its file's kind, its bytes and text then, and the edits of that
// text. Only the edited spans are encoded anew, and a line that reads
// otherwise now is left alone.
struct SearchedLine {
  KanjiCode kind = KC_UNKNOWN;
  std::string bytes;
  std::u16string text;
  std::vector<TextEdit> edits;
};

struct GrepLine {
  std::u16string_view path;   // as written, before the first "("
  std::uint32_t number = 0;   // at least 1
  std::u16string_view text;   // after the first "): " that follows the "("
  std::size_t result = 0;     // which result of the run's input it is
  const SearchedLine* searched = nullptr;  // the edits `text` was made by, when known
};
// False when the line does not follow the grammar (no "(", no "): " after
// it, anything but ASCII digits between them, a value of 0, or a value that
// does not fit in 32 bits).
bool ParseGrepLine(std::u16string_view line, GrepLine& out);

// The editor's rules: ":\" anywhere is absolute, a leading "\\" is UNC,
// anything else is joined to the base with one "\". False (nothing to open)
// for a relative path when no base directory is set.
bool ResolveWindowsPath(std::u16string_view base, std::u16string_view path, std::u16string& out);
// The terminal's rules: a leading "/" is absolute, anything else is joined
// to the base with one "/".
bool ResolvePosixPath(std::u16string_view base, std::u16string_view path, std::u16string& out);
// The job's rules for the path as written: the Windows or the terminal's.
bool ResolveGrepPath(const ReplaceJob& job, std::u16string_view path, std::u16string& out);
// The part of the written path after its last separator ("\" on Windows,
// "/" on POSIX); the whole path without one.
std::u16string_view DisplayName(std::u16string_view path, PathStyle style);

// `result`: the line's index in the run's input.
LineOutcome HandleGrepLine(ReplaceJob& job, std::u16string_view line, std::size_t result = 0);
// A result already read (its path as written, the document's line number,
// the new text) and its path as resolved (empty when it cannot be): the
// document switch, the binary refusal, the replacement.
LineOutcome HandleResult(ReplaceJob& job, const GrepLine& result, std::u16string_view resolved);

// Lines replaced in memory that did not reach the disk: each counted as not
// replaced instead of replaced, named in the log after a failed save, and
// told to the host; the list is emptied.
void TakeBackLines(ReplaceJob& job, std::u16string_view path, std::vector<ReplacedLine>& lines, Unwritten why);
// The document in hand has been saved (or shown): its replaced lines wait
// with the save until the platform has put it in place.
void HandOffLines(ReplaceJob& job, const std::u16string& path);

// The text line `number` of the document is to take, from the text a
// result gives it: a UTF-8 signature grep printed on line 1, or the U+FFFD
// a decoding tool printed for the half unit ending an odd-length UTF-16
// file, is no text and is left out.
std::u16string LineTextFor(const TextFile& doc, std::uint32_t number, std::u16string_view text);
// The same for line `number` of a document of `kind` that holds `bytes`.
void TrimLineText(KanjiCode kind, std::uint32_t number, std::string_view bytes, std::u16string& text);

// A document done with: saved when modified, or in a dry run handed to the
// job's showInsteadOfSave (Written when modified, nothing touched). Failed,
// and nothing touched, once the texts the lines were planned with were cut.
SaveResult SaveDocument(ReplaceJob& job, TextFile& doc);

// The long-line question for line `number` of the document, which is at or
// over the limit: asked in the confirmation unless the user chose not to be
// asked again, in which case the answer given then stands. True when the
// line is to be replaced, with `text` (possibly edited in the dialog);
// false when it is kept, after a cancel-all also cancelling the run.
bool ConfirmLongLine(ReplaceJob& job, TextFile& doc, std::uint32_t number, std::u16string& text);

}  // namespace tarnwick
