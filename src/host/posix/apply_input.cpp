// Around the apply run: reading the results, the dry run's diff, the rejects.
#include "host/posix/apply_input.h"

#include <sys/stat.h>

#include <iostream>
#include <memory>

#include "document/text_file.h"
#include "results/dry_run_diff.h"
#include "platform/utf.h"

namespace tarnwick {
namespace {

// The number of the line (1-based) that holds byte `at`; CR LF, LF and CR
// each end a line.
std::size_t LineNumberAt(std::string_view bytes, std::size_t at) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) ++line;
  }
  return line;
}

// The first line that is not valid UTF-8 (only called once the whole text
// failed): no UTF-8 sequence holds a line break, so lines decode apart.
std::size_t FirstInvalidLine(std::string_view bytes) {
  std::u16string units;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    if (!FromUtf8(bytes.substr(start, end - start), units)) return LineNumberAt(bytes, start);
    start = end + 1;
  }
  return LineNumberAt(bytes, bytes.size());
}

DiffSide SideOf(TextFile& doc, DocumentReporter& reporter) {
  DiffSide side;
  side.signature.assign(reinterpret_cast<const char*>(doc.bom()), doc.bomLength());
  side.lines.reserve(doc.lineCount());
  for (std::size_t i = 0; i < doc.lineCount(); ++i) {
    TextLine& line = doc.line(i);
    side.lines.push_back({line.Text(reporter), std::string(line.bytes()), std::string(line.eol())});
  }
  return side;
}

}  // namespace

PathExists ExistingFileUnder(const std::string& base) {
  return [base](std::string_view path) {
    std::string full(path);
    if (full.empty()) return false;
    if (full[0] != '/') full = base + (base.ends_with('/') ? "" : "/") + full;
    struct stat st;
    return ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
}

bool ReadResultsInput(std::string_view bytes, const std::string& name, FormatChoice choice,
                      const PathExists& exists, bool verbose, ResultsRead& out) {
  const std::string shown = name == "-" ? "(standard input)" : name;
  out = ReadResults(bytes, choice, exists);
  if (out.status == ReadStatus::AmbiguousFormat) {
    std::cerr << "tarnwick: " << shown
              << ": the results read as path(N): text and as path:N:text; name the format with --format; "
                 "nothing was written\n";
    return false;
  }
  if (verbose && out.status == ReadStatus::Ok) {
    std::cerr << "tarnwick: " << shown << ": results in " << FormatName(out.format) << " format"
              << (choice != FormatChoice::Auto ? ""
                  : out.format == ResultFormat::CodeSearch || out.format == ResultFormat::Heading
                      ? " (told by its file lines)"
                      : " (told by the first lines that read as results)") << "\n";
  }
  // The editor's form is text through and through: bytes that are no
  // UTF-8, or a NUL (which would cut a line short), are refused whole.
  // The other tools print a legacy file's bytes as they are: such a record
  // is refused on its own.
  if (out.format == ResultFormat::Paren || out.status == ReadStatus::NoResults) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) {
      std::cerr << "tarnwick: " << shown << ":" << LineNumberAt(bytes, nul)
                << ": the grep results hold a NUL byte; nothing was written\n";
      return false;
    }
    std::u16string units;
    if (!FromUtf8(bytes, units)) {
      std::cerr << "tarnwick: " << shown << ":" << FirstInvalidLine(bytes)
                << ": the grep results are not valid UTF-8; nothing was written\n";
      return false;
    }
  }
  return true;
}

void ShowDryRunDiff(TextFile& doc, DocumentReporter& reporter, const std::u16string& base, bool colour,
                    std::ostream& out) {
  // The file as it was read: the document's own content, split anew.
  TextFile before(doc.path(), doc.data(), doc.size());
  before.SetKind(doc.kind(), reporter);
  std::u16string shown = doc.path();
  std::u16string prefix = base;
  if (!prefix.empty() && prefix.back() != u'/') prefix += u'/';
  if (!prefix.empty() && shown.starts_with(prefix)) shown.erase(0, prefix.size());
  while (shown.starts_with(u"./")) shown.erase(0, 2);
  out << RenderUnifiedDiff(ToUtf8(shown), SideOf(before, reporter), SideOf(doc, reporter),
                           colour ? DiffColour::On : DiffColour::Off);
  out.flush();
}

std::string RejectedRecords(const ResultsRead& read, const PlannedRun& run) {
  std::vector<const ResultRecord*> rejected;
  std::vector<bool> done(read.records.size(), false);
  for (std::size_t i = 0; i < run.plan.size() && i < run.outcomes.size(); ++i) {
    const PlannedOutcome outcome = run.outcomes[i];
    if (outcome != PlannedOutcome::NotReplaced && outcome != PlannedOutcome::NotReached) done[run.plan[i].record] = true;
  }
  for (std::size_t i = 0; i < read.records.size(); ++i)
    if (!done[i]) rejected.push_back(&read.records[i]);
  return WriteRecords(read, rejected);
}

}  // namespace tarnwick
