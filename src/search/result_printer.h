// What the search of one file hands on, line by line, and the printers that
// turn it into one of the result formats `apply` reads: paren, colon (with
// --null, grep -Z's form), vimgrep, and VS Code's search editor.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/matcher.h"

namespace tarnwick::search {

enum class OutputFormat {
  Paren,       // path(N): text, N counting CR, LF and CR LF as `apply` does
  Colon,       // path:N:text, N counting LF only, as grep tools do
  Vimgrep,     // path:N:C:text, one line per match, C its byte column (1-based)
  CodeSearch,  // VS Code's search editor: "path:", then "  N: text"; N as paren
};

enum class LineRole {
  Hit,      // a selected line
  Context,  // a line printed around one (-A, -B, -C)
};

struct FoundLine {
  std::string_view path;
  std::uint64_t number = 0;  // numbered as the format numbers
  std::string_view text;     // UTF-8, as it will be written back
  LineRole role = LineRole::Hit;
  std::span<const MatchSpan> matches;  // a hit's matches (none with -v)
};

// Where one file's lines go, in order.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void Line(const FoundLine& line) = 0;
  // The next line does not follow the last one printed.
  virtual void Break() = 0;
  // The file's last line has been handed on.
  virtual void EndFile() {}
};

struct PrintStyle {
  OutputFormat format = OutputFormat::Paren;
  bool color = false;
  bool null = false;  // colon: a NUL after the path instead of ":" or "-"
};

// The context line of each format, which no hit line can be:
//   paren  path(N):- text  (editors that jump to "path(N):" still follow it)
//   colon  path-N-text     (grep's own; path\0N-text with --null)
// and "--" between groups that do not follow each other.
class LinePrinter final : public ResultSink {
 public:
  LinePrinter(const PrintStyle& style, std::string& out) : style_(style), out_(out) {}
  void Line(const FoundLine& line) override;
  void Break() override { out_ += "--\n"; }

 private:
  void Head(const FoundLine& line);
  void Body(const FoundLine& line);
  const PrintStyle& style_;
  std::string& out_;
};

// A file's block of VS Code's search editor: "path:", its lines with their
// numbers right-aligned ("  N: text" a hit, "  N  text" context), a blank
// line. Counts what the header's "N results - M files" needs.
class CodeSearchPrinter final : public ResultSink {
 public:
  explicit CodeSearchPrinter(std::string& out) : out_(out) {}
  void Line(const FoundLine& line) override;
  void Break() override {}
  void EndFile() override;
  std::uint64_t results() const { return results_; }

 private:
  struct Kept {
    std::uint64_t number;
    bool hit;
    std::string text;
  };
  std::string& out_;
  std::string path_;
  std::vector<Kept> lines_;
  std::uint64_t results_ = 0;
};

// The search editor's header, as VS Code reads it back.
struct CodeSearchQuery {
  std::vector<std::string> patterns;
  bool fixedStrings = false;
  bool ignoreCase = false;
  bool wholeWords = false;
  bool noIgnore = false;
  std::vector<std::string> globs;
  std::uint64_t contextLines = 0;
};
std::string CodeSearchHeader(const CodeSearchQuery& query, std::uint64_t results, std::uint64_t files);

}  // namespace tarnwick::search
