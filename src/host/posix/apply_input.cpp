// Around the apply run: reading the results, the dry run's diff, the rejects.
#include "host/posix/apply_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "detect/decide.h"
#include "document/converter.h"
#include "document/text_file.h"
#include "host/posix/messages.h"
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

namespace {

bool IsFileUnder(const std::string& base, std::string_view path) {
  std::string full(path);
  if (full.empty()) return false;
  if (full[0] != '/') full = base + (base.ends_with('/') ? "" : "/") + full;
  struct stat st;
  return ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Slashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

PathExists ExistingFileUnder(const std::string& base) {
  // A Windows grep's "src\a.txt" names the file that "src/a.txt" does when
  // no file is called "src\a.txt" itself.
  return [base](std::string_view path) {
    return IsFileUnder(base, path) || (path.find('\\') != std::string_view::npos && IsFileUnder(base, Slashed(path)));
  };
}

void ResolveBackslashPaths(const std::string& base, ResultsRead& read) {
  for (ResultRecord& record : read.records) {
    if (record.status != RecordStatus::Ok || record.path.find('\\') == std::string::npos) continue;
    if (IsFileUnder(base, record.path)) continue;
    std::string slashed = Slashed(record.path);
    if (IsFileUnder(base, slashed)) record.path = std::move(slashed);
  }
}

bool Utf16WithMarkAsUtf8(std::string_view bytes, std::string& out) {
  const bool little = bytes.starts_with("\xFF\xFE"), big = bytes.starts_with("\xFE\xFF");
  if (!little && !big) return false;
  std::string units(bytes.substr(2));
  if (big) {
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
  }
  out = ToUtf8(FromUtf16Le(units));
  return true;
}

namespace {

// UTF-16 without a mark: NUL bytes at most places of one parity and at few
// of the other (grep -Z's one NUL a line is nothing like it).
const char* Utf16WithoutMark(std::string_view bytes) {
  const std::size_t size = std::min<std::size_t>(bytes.size(), 1 << 16) & ~std::size_t{1};
  if (size < 8) return nullptr;
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i < size; i += 2) {
    even += bytes[i] == '\0';
    odd += bytes[i + 1] == '\0';
  }
  const std::size_t units = size / 2;
  if (odd * 10 >= units * 3 && even * 20 < units) return "UTF-16LE";
  if (even * 10 >= units * 3 && odd * 20 < units) return "UTF-16BE";
  return nullptr;
}

// How to make results in another charset into what apply reads.
std::string ConvertHint(const char* charset, const std::string& name) {
  return name == "-" ? "iconv -f " + std::string(charset) + " -t UTF-8 | tarnwick apply"
                     : "iconv -f " + std::string(charset) + " -t UTF-8 " + name + " > " + name + ".utf8";
}

}  // namespace

bool ReadResultsInput(std::string_view bytes, const std::string& name, FormatChoice choice,
                      const PathExists& exists, bool verbose, ResultsRead& out, std::ostream& err) {
  const std::string shown = name == "-" ? Tr("(standard input)") : name;
  // A Windows editor's "Unicode" without its mark would read as NUL-
  // separated garbage: it is named, with the way to convert it.
  if (const char* utf16 = Utf16WithoutMark(bytes)) {
    err << "tarnwick: "
              << Tr("{name}: the grep results are {charset} without a byte-order mark; convert them first: {hint}; "
                    "nothing was written",
                    {{"name", shown}, {"charset", utf16}, {"hint", ConvertHint(utf16, name)}})
              << "\n";
    return false;
  }
  out = ReadResults(bytes, choice, exists);
  if (out.status == ReadStatus::AmbiguousFormat) {
    err << "tarnwick: "
              << Tr("{name}: the results read as path(N): text and as path:N:text; name the format with --format; "
                    "nothing was written",
                    {{"name", shown}})
              << "\n";
    return false;
  }
  if (verbose && out.status == ReadStatus::Ok) {
    const std::string format = FormatName(out.format);
    err << "tarnwick: " << shown << ": "
              << (choice != FormatChoice::Auto ? Tr("results in {format} format", {{"format", format}})
                  : out.format == ResultFormat::CodeSearch || out.format == ResultFormat::Heading
                      ? Tr("results in {format} format (told by its file lines)", {{"format", format}})
                      : Tr("results in {format} format (told by the first lines that read as results)",
                           {{"format", format}}))
              << "\n";
  }
  // The editor's form is text through and through: bytes that are no
  // UTF-8, or a NUL (which would cut a line short), are refused whole.
  // The other tools print a legacy file's bytes as they are: such a record
  // is refused on its own.
  if (out.format == ResultFormat::Paren || out.status == ReadStatus::NoResults) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) {
      err << "tarnwick: " << shown << ":" << LineNumberAt(bytes, nul) << ": "
                << Tr("the grep results hold a NUL byte; nothing was written") << "\n";
      return false;
    }
    if (!IsUtf8(bytes)) {
      // Results in a Japanese legacy code (a Windows grep's, or a pipe in
      // CP932) are named as such, with the way to convert them.
      const Opinions o = DecideKind(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 0xFFFFFFFFu)));
      const char* charset = o.kind == KC_EUC ? "EUC-JP" : o.kind == KC_JIS ? "ISO-2022-JP" : "CP932";
      // Named only when the whole of them reads cleanly in it: a stray byte
      // is no charset.
      std::u16string decoded;
      const bool legacy = (o.kind == KC_SJIS || o.kind == KC_EUC || o.kind == KC_JIS || o.kind == KC_EUCorSJIS) &&
                          DecodeToUtf16(charset, bytes.data(), bytes.size(), decoded);
      err << "tarnwick: " << shown << ":" << FirstInvalidLine(bytes) << ": "
                << (legacy ? Tr("the grep results are not UTF-8 but read as {charset}; convert them first: {hint}; "
                                "nothing was written",
                                {{"charset", KindName(o.kind)}, {"hint", ConvertHint(charset, name)}})
                           : Tr("the grep results are not valid UTF-8; nothing was written"))
                << "\n";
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
