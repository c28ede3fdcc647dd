// What keeps edited grep results from writing the wrong thing: results for
// one line of one file judged together before anything is written, and
// results paired with the results as they were searched, so that a line
// changed since then is left alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detect/kanji_code.h"
#include "job/job_loop.h"
#include "results/result_formats.h"

namespace tarnwick {

// Whether two texts are the same line (a caller may fold variants that
// decode differently but are written with the same bytes).
using SameText = std::function<bool(std::u16string_view, std::u16string_view)>;

enum class EditVerdict {
  Write,      // replace the line with this text
  Unchanged,  // equals its original: nothing to write
  Duplicate,  // another result of the same line is written, or this copy is unedited
  Conflict,   // different edits of one line: none is written
  Stale,      // the line no longer holds its original: not written
};

struct LineEdit {
  std::u16string_view text;
  std::optional<std::u16string_view> original;  // with --original
};

// All results naming one line of one file, in input order, and the line as
// it was read. Unchanged and Stale come first, each result alone. Of the
// rest, texts equal to the line as read are dropped when another text
// differs; one text left is written once (its first result), two or more
// different texts are all refused.
std::vector<EditVerdict> JudgeLineEdits(std::span<const LineEdit> edits, std::u16string_view lineAsRead,
                                        const SameText& same = {});

// Results grouped by (path, line number): the indices of each group in input
// order, groups in the order of their first result. Only records that were
// read (status Ok) are grouped; the others are left out.
std::vector<std::vector<std::size_t>> GroupByLine(const std::vector<ResultRecord>& records);

// The results as they were searched, found by path and line number (the
// first of several with the same key).
class Originals {
 public:
  explicit Originals(const std::vector<ResultRecord>& originals);
  // The original text's bytes, or null when the search had no such line.
  const std::string* Find(const ResultRecord& record) const;
  // Whether the record's text is its original's, byte for byte; such a
  // result is not written and needs no file opened.
  bool Unchanged(const ResultRecord& record) const;

 private:
  std::map<std::pair<std::string, std::uint32_t>, std::string> texts_;
};

// The document that results name, as far as judging them needs it.
struct DocumentView {
  const std::uint8_t* content = nullptr;  // the whole file, signature included
  std::size_t size = 0;
  KanjiCode kind = KC_UTF8N;
  std::size_t lineCount = 0;
  // The document's line (1-based): decoded, and its bytes without line end.
  std::function<std::u16string(std::uint32_t line)> text;
  std::function<std::string(std::uint32_t line)> bytes;
};

enum class ResultAction {
  Replace,     // replace `line` with `text`
  NotWritten,  // equals its original
  GivesWay,    // another result of its line stands for it
  Refused,     // counted as a skipped line; `message` (if any) goes to the log
};

struct ResultDecision {
  std::size_t record = 0;  // index into the records
  ResultAction action = ResultAction::Refused;
  NotReplacedReason reason = NotReplacedReason::None;  // Refused: why
  std::uint32_t line = 0;  // Replace: the document's line
  std::u16string text;     // Replace: the new text
  std::u16string message;  // Refused: empty for the second and later of one conflict
};

// Every result naming one document (indices into `records`, input order),
// judged at once: each line number found among the document's lines (LF-
// numbered ones through LfLineIndex), texts that are not UTF-8 refused, the
// results of one line judged together (JudgeLineEdits), and with
// `originals` each edit checked against the line as searched. An original
// that is not UTF-8 (a legacy file's bytes as grep printed them) is checked
// against the line's bytes. Messages carry `path` (as resolved).
//
// An edit that is the line as read but for "?" or U+FFFD where the line has
// other characters lost them on its way (a pipe in another charset turns
// "café" into "caf?"): it is refused as damaged unless `lossyMeant`.
std::vector<ResultDecision> DecideForDocument(const std::vector<ResultRecord>& records,
                                              std::span<const std::size_t> indices, LineNumbering numbering,
                                              const DocumentView& document, const Originals* originals,
                                              std::u16string_view path, const SameText& same = {},
                                              bool lossyMeant = false);

// Whether `text` is `line` with some of its characters beyond ASCII turned
// into "?" or U+FFFD (one beyond the BMP into one or two), nothing else
// changed.
bool LostCharactersOf(std::u16string_view text, std::u16string_view line);
// Whether a result's text (UTF-8) holds "?" or U+FFFD at all.
bool MayHaveLostCharacters(std::string_view text);

// Messages, each "◆" and a sentence, then the line in grep-result form
// (path(N): text) with the path as resolved.
std::u16string Reference(std::u16string_view path, std::uint32_t number, std::u16string_view text);
std::u16string StaleMessage(std::u16string_view reference);
std::u16string CrLineEndsMessage(std::u16string_view reference);
std::u16string NotUtf8Message(std::u16string_view reference);
std::u16string NoSuchLineMessage(std::u16string_view reference);
std::u16string DamagedMessage(std::u16string_view reference);
// One message naming every conflicting edit.
std::u16string ConflictMessage(std::span<const std::u16string> references);

}  // namespace tarnwick
