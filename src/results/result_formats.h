// Grep results as the usual tools print them, read into one record per hit:
// a path, a line number, the text after it, and the record as it stood.
//
//   paren    path(N): text        numbered as a document counts lines
//   colon    path:N:text          grep -n, rg -n, git grep -n
//   vimgrep  path:N:C:text        rg --vimgrep, git grep -n --column
//   null     path\0N:text         grep -Z, rg -0 (git grep -z: path\0N\0text,
//                                 with --column path\0N\0C\0text)
//   json     rg --json            exact paths and bytes
//   code-search                   VS Code's search editor: "path:" and then
//                                 "  N: text" (a hit) or "  N  text" (context)
//   heading  rg/ag/ack --heading  a path line, then "N:text" lines
//   quickfix path|N col C| text   Vim's quickfix window as :w writes it; its
//                                 leading whitespace comes from the original
//
// Context lines (grep -C) are records too: "path(N):- text", "path-N-text",
// "path\0N-text"; "--" between groups is passed over. A saved Emacs *grep*
// buffer is read as its body: its first line gives the base directory and
// its header and footer lines are no records.
//
// paren and code-search number lines as a document does; the others by LF
// alone, as those tools do. A path that holds ":" or "(" can be split in more
// than one place; the split that names an existing file is the one taken.
// git's C-quoted paths are unquoted. In null a path runs to its NUL, line
// feeds and all; in the line formats a record whose path could continue
// the line before it is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base64.h"  // DecodeBase64: rg --json's "bytes"

namespace tarnwick {

enum class ResultFormat { Paren, Colon, Vimgrep, Null, Json, CodeSearch, Heading, Quickfix };
enum class FormatChoice { Auto, Paren, Colon, Vimgrep, Null, Json, CodeSearch, Heading, Quickfix };

// "auto", "paren", "colon", "vimgrep", "null", "json", "code-search",
// "heading", "quickfix".
bool ParseFormatChoice(std::string_view name, FormatChoice& out);
const char* FormatName(ResultFormat format);

enum class LineNumbering {
  LineEnds,  // CR, LF and CR LF each end a line
  LfOnly,    // only LF ends a line
};
constexpr LineNumbering NumberingOf(ResultFormat format) {
  return format == ResultFormat::Paren || format == ResultFormat::CodeSearch ? LineNumbering::LineEnds
                                                                             : LineNumbering::LfOnly;
}

// Whether a path as the results write it names an existing file (not a
// directory); relative paths are the caller's to resolve.
using PathExists = std::function<bool(std::string_view path)>;

enum class RecordStatus {
  Ok,
  BadFormat,     // not a result line of the format
  Ambiguous,     // more than one split names an existing file
  MultiLine,     // a json match of more than one line (rg -U)
  UnknownWhitespace,  // a quickfix line whose leading whitespace cannot be told
  // Its path could be the end of a name that began on the line before it:
  // that line did not read as a result, or it, its line end and this path
  // name an existing file. Producers print a name's line feeds as they are.
  MayContinue,
};

struct ResultRecord {
  RecordStatus status = RecordStatus::Ok;
  std::string path;             // the file's name as bytes, unquoted
  std::uint32_t number = 0;     // 1-based, numbered as NumberingOf(format) says
  std::uint32_t column = 0;     // vimgrep only
  std::string_view text;        // the text, its line end removed (bytes; UTF-8 expected): in the
                                // input, which the caller keeps, or in ownedText
  std::shared_ptr<const std::string> ownedText;  // a text made anew (unquoted, restored)
  bool textIsUtf8 = true;
  std::string_view raw;         // the record as it was read, without its line end:
                                // points into the input, which the caller keeps
  std::size_t position = 0;     // 1-based index among the input's records
  std::vector<std::string> candidates;  // Ambiguous: every path that fits
  bool context = false;         // a context line (grep -C), not a hit
  std::string_view heading;     // code-search and heading: the file's line above
  std::string_view previous;    // MayContinue: the line before it, as it was read
};

enum class [[nodiscard]] ReadStatus {
  Ok,
  NoResults,        // nothing but blank lines (and json messages that carry no hit)
  AmbiguousFormat,  // auto could not tell paren from colon: name the format
};

struct ResultsRead {
  ReadStatus status = ReadStatus::Ok;
  ResultFormat format = ResultFormat::Paren;
  // How the line numbers count (quickfix: as its original's did).
  LineNumbering numbering = LineNumbering::LineEnds;
  // What stands before the first record and goes with the rejects: VS
  // Code's "# Query:" header, the Emacs buffer's first lines.
  std::string_view preamble;
  std::vector<ResultRecord> records;  // in input order, refused ones included
};

// Reads the whole results text (UTF-8, a signature at the start ignored).
// Auto tells code-search and heading by their shape, and otherwise counts,
// over the first lines that read as results, how many read as each format:
// the format most of them read as is taken, lines that all read as colon
// and vimgrep are vimgrep, and a tie is asked of later lines. Each path is
// asked of `exists` at most once.
ResultsRead ReadResults(std::string_view input, FormatChoice choice, const PathExists& exists);

// A record's text made anew, held by the record itself.
void SetOwnedText(ResultRecord& record, std::string text);

// The format auto would decide for these results (for checking that a file
// of rejects reads back as it was written).
bool DetectFormat(std::string_view input, const PathExists& exists, ResultFormat& out);

// The directory a saved Emacs *grep* buffer names on its first line
// (`-*- mode: grep; default-directory: "~/src/" -*-`), unquoted as Emacs
// writes it ("~" is the caller's to expand); false for other results.
bool EmacsDefaultDirectory(std::string_view input, std::string& out);

// Vim's quickfix window shows each text without its leading whitespace:
// each record's whitespace is taken from its original (the results Vim
// read, found by path and number; paths compared as absolute under `base`),
// and its path becomes the original's. A record with no original, or whose
// text begins with whitespace (added to the line's or in its place?), is
// refused as UnknownWhitespace. The numbering becomes the original's.
void RestoreQuickfixText(ResultsRead& quickfix, const ResultsRead& original, std::string_view base);

// Every record given (the rejects), one a line, with the lines it needs to be read the
// same way again: the preamble, and in code-search and heading the file's
// line before its records: read back in the same format, they give exactly
// those records.
std::string WriteRecords(const ResultsRead& read, std::span<const ResultRecord* const> records);

// git's C quoting: "\343\201\202", \t, \n, \", \\ and the other C escapes.
// `quoted` starts at the opening quote; gives the bytes and the length
// taken up to and including the closing quote, or false.
bool UnquoteC(std::string_view quoted, std::string& out, std::size_t& taken);

// The message for a refused record ("◆" and a sentence, then the record).
std::u16string RecordProblemMessage(const ResultRecord& record);

}  // namespace tarnwick
