// Grep results as the usual tools print them, read into one record per hit:
// a path, a line number, the text after it, and the record as it stood.
//
//   paren    path(N): text        numbered as a document counts lines
//   colon    path:N:text          grep -n, rg -n, git grep -n
//   vimgrep  path:N:C:text        rg --vimgrep, git grep -n --column
//   null     path\0N:text         grep -Z, rg -0 (git grep -z: path\0N\0text,
//                                 with --column path\0N\0C\0text)
//   json     rg --json            exact paths and bytes
//
// All but paren number lines by LF alone, as those tools do. A path that
// holds ":" or "(" can be split in more than one place; the split that names
// an existing file is the one taken. git's C-quoted paths are unquoted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base64.h"  // DecodeBase64: rg --json's "bytes"

namespace tarnwick {

enum class ResultFormat { Paren, Colon, Vimgrep, Null, Json };
enum class FormatChoice { Auto, Paren, Colon, Vimgrep, Null, Json };

// "auto", "paren", "colon", "vimgrep", "null", "json".
bool ParseFormatChoice(std::string_view name, FormatChoice& out);
const char* FormatName(ResultFormat format);

enum class LineNumbering {
  LineEnds,  // CR, LF and CR LF each end a line
  LfOnly,    // only LF ends a line
};
constexpr LineNumbering NumberingOf(ResultFormat format) {
  return format == ResultFormat::Paren ? LineNumbering::LineEnds : LineNumbering::LfOnly;
}

// Whether a path as the results write it names an existing file (not a
// directory); relative paths are the caller's to resolve.
using PathExists = std::function<bool(std::string_view path)>;

enum class RecordStatus {
  Ok,
  BadFormat,     // not a result line of the format
  Ambiguous,     // more than one split names an existing file
  MultiLine,     // a json match of more than one line (rg -U)
};

struct ResultRecord {
  RecordStatus status = RecordStatus::Ok;
  std::string path;             // the file's name as bytes, unquoted
  std::uint32_t number = 0;     // 1-based, numbered as NumberingOf(format) says
  std::uint32_t column = 0;     // vimgrep only
  std::string text;             // the text, its line end removed (bytes; UTF-8 expected)
  bool textIsUtf8 = true;
  std::string_view raw;         // the record as it was read, without its line end:
                                // points into the input, which the caller keeps
  std::size_t position = 0;     // 1-based index among the input's records
  std::vector<std::string> candidates;  // Ambiguous: every path that fits
};

enum class ReadStatus {
  Ok,
  NoResults,        // nothing but blank lines (and json messages that carry no hit)
  AmbiguousFormat,  // auto could not tell paren from colon: name the format
};

struct ResultsRead {
  ReadStatus status = ReadStatus::Ok;
  ResultFormat format = ResultFormat::Paren;
  std::vector<ResultRecord> records;  // in input order, refused ones included
};

// Reads the whole results text (UTF-8, a signature at the start ignored).
// Auto decides the format from the first result line (json: an object with
// a "type"; null: a NUL); only when that line reads as more than one format
// (a line of rg --vimgrep also reads as colon) are later lines asked, and
// lines that all read as colon and vimgrep are taken as vimgrep. Each path
// is asked of `exists` at most once.
ResultsRead ReadResults(std::string_view input, FormatChoice choice, const PathExists& exists);

// The format auto would decide for these results (for checking that a file
// of rejects reads back as it was written).
bool DetectFormat(std::string_view input, const PathExists& exists, ResultFormat& out);

// git's C quoting: "\343\201\202", \t, \n, \", \\ and the other C escapes.
// `quoted` starts at the opening quote; gives the bytes and the length
// taken up to and including the closing quote, or false.
bool UnquoteC(std::string_view quoted, std::string& out, std::size_t& taken);

// The message for a refused record ("◆" and a sentence, then the record).
std::u16string RecordProblemMessage(const ResultRecord& record);

}  // namespace tarnwick
