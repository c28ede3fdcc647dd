// Judging grep results before the run: the plan the job loop runs.
#include "results/result_plan.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "document/mapping_variants.h"
#include "document/open.h"
#include "document/text_file.h"
#include "job/grep_line.h"
#include "platform/utf.h"

namespace tarnwick {
namespace {

// Reading a file to judge its results tells no one: the run reads it again
// in its turn and reports what it meets then.
class Quiet final : public DocumentReporter {
 public:
  void CaptureSystemError() override {}
  void Message(std::u16string_view) override {}
  void SkippedFile() override {}
  void UndecodableLine(std::u16string_view) override {}
};

bool SameUpToVariants(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameOrVariant(a[i], b[i])) return false;
  return true;
}

// A record handed on as it stands: its number as the document's, its text
// decoded (refused when it is no UTF-8).
PlannedLine AsWritten(const ResultRecord& record, std::size_t index, std::u16string_view resolved) {
  PlannedLine planned;
  planned.record = index;
  planned.path = PathFromBytes(record.path);
  planned.line = record.number;
  if (!record.textIsUtf8 || !FromUtf8(record.text, planned.text)) {
    planned.message = NotUtf8Message(Reference(resolved, record.number, FromUtf8Lenient(record.text)));
    planned.reason = NotReplacedReason::NotUtf8;
    return planned;
  }
  planned.action = PlannedAction::Replace;
  return planned;
}

bool NeedsFiles(const ResultsRead& read, const Originals* originals, const SearchedKinds* kinds) {
  if (originals || kinds || read.numbering == LineNumbering::LfOnly) return true;
  std::set<std::pair<std::string_view, std::uint32_t>> seen;
  for (const ResultRecord& record : read.records)
    if (record.status == RecordStatus::Ok && !seen.insert({record.path, record.number}).second) return true;
  return false;
}

}  // namespace

std::vector<PlannedLine> PlanResults(ReplaceJob& job, const ResultsRead& read, const Originals* originals,
                                     const SearchedKinds* searchedKinds, bool lossyMeant) {
  const std::vector<ResultRecord>& records = read.records;
  std::vector<PlannedLine> plan(records.size());
  // Each record's path resolved once; one that cannot be is grouped by the
  // path as written and left for the run to report.
  std::vector<std::u16string> resolved(records.size());
  std::vector<bool> resolvable(records.size(), false);
  // Files in the order of their first record, each with its records. A
  // file is told by its identity, so that its names (a link, a hard link,
  // another spelling) are one file whose copies of a line are judged
  // together; a name whose file cannot be told stands for itself.
  std::vector<std::pair<std::u16string, std::vector<std::size_t>>> files;
  using FileKey = std::tuple<std::uint64_t, std::uint64_t, std::u16string>;
  std::map<FileKey, std::size_t> fileIndex;
  std::map<std::u16string, FileKey> keys;
  bool namedTwice = false;
  std::set<std::pair<std::size_t, std::uint32_t>> linesNamed;  // (file, line number)
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ResultRecord& record = records[i];
    plan[i].record = i;
    if (record.status != RecordStatus::Ok) {
      plan[i].path = PathFromBytes(record.path);
      plan[i].message = RecordProblemMessage(record);
      plan[i].reason = NotReplacedReason::BadRecord;
      continue;
    }
    const std::u16string written = PathFromBytes(record.path);
    resolvable[i] = ResolveGrepPath(job, written, resolved[i]);
    if (!resolvable[i]) resolved[i] = written;
    auto known = keys.find(resolved[i]);
    if (known == keys.end()) {
      FileKey key{0, 0, resolved[i]};
      std::uint64_t volume = 0, index = 0;
      if (resolvable[i] && job.platform.PathIdentity(resolved[i], volume, index)) key = FileKey{volume, index, u""};
      known = keys.emplace(resolved[i], key).first;
    }
    auto [it, added] = fileIndex.try_emplace(known->second, files.size());
    if (added) files.emplace_back(resolved[i], std::vector<std::size_t>{});
    // One file under a second name, or one line of it named twice under
    // spellings that resolve alike ("a.txt", "./a.txt"): its lines must be
    // judged together.
    if (!added && files[it->second].first != resolved[i]) namedTwice = true;
    if (!linesNamed.insert({it->second, record.number}).second) namedTwice = true;
    files[it->second].second.push_back(i);
  }

  const bool needsFiles = namedTwice || NeedsFiles(read, originals, searchedKinds);
  Quiet quiet;
  for (const auto& [path, indices] : files) {
    std::unique_ptr<TextFile> doc;
    std::optional<KanjiCode> kind;
    // A text that may have lost characters on its way is told by the file.
    const bool mayBeDamaged = !lossyMeant && std::any_of(indices.begin(), indices.end(), [&](std::size_t i) {
      return MayHaveLostCharacters(records[i].text);
    });
    if ((needsFiles || mayBeDamaged) && !IsCancelRequested(job)) kind = OpenAndDecideKind(job.platform, quiet, path, doc, job.guess, kLargestDocument, job.hints);
    if (!kind || !IsTextKind(*kind)) {
      // Not judged: the run opens the file and reports why it cannot.
      for (std::size_t i : indices) plan[i] = AsWritten(records[i], i, path);
      continue;
    }
    if (searchedKinds) {
      const auto searched = searchedKinds->find(path);
      if (searched != searchedKinds->end() && searched->second != *kind) {
        // Re-encoded since the search: even a line of the same text is not
        // the line that was searched.
        for (std::size_t i : indices) {
          plan[i].path = PathFromBytes(records[i].path);
          if (originals && originals->Unchanged(records[i])) {
            plan[i].action = PlannedAction::NotWritten;
          } else {
            plan[i].message = StaleMessage(Reference(path, records[i].number, FromUtf8Lenient(records[i].text)));
            plan[i].reason = NotReplacedReason::Stale;
          }
        }
        continue;
      }
    }
    TextFile& document = *doc;
    DocumentView view;
    view.content = document.data();
    view.size = document.size();
    view.kind = *kind;
    view.lineCount = document.lineCount();
    view.text = [&](std::uint32_t line) { return document.line(line - 1).Text(quiet); };
    view.bytes = [&](std::uint32_t line) { return std::string(document.line(line - 1).bytes()); };
    std::vector<ResultDecision> decisions = DecideForDocument(
        records, indices, read.numbering, view, originals, path, SameUpToVariants, lossyMeant);
    for (ResultDecision& decision : decisions) {
      PlannedLine& planned = plan[decision.record];
      planned.path = PathFromBytes(records[decision.record].path);
      switch (decision.action) {
        case ResultAction::Replace:
          planned.action = PlannedAction::Replace;
          planned.line = decision.line;
          planned.text = std::move(decision.text);
          break;
        case ResultAction::NotWritten:
          planned.action = PlannedAction::NotWritten;
          break;
        case ResultAction::GivesWay:
          planned.action = PlannedAction::GivesWay;
          break;
        case ResultAction::Refused:
          planned.action = PlannedAction::Refused;
          planned.reason = decision.reason;
          planned.message = decision.message;
          break;
      }
    }
  }
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (resolvable[i]) plan[i].resolved = std::move(resolved[i]);
  return plan;
}

void PlannedWorker(ReplaceJob& job, const ResultsRead& read, const Originals* originals,
                   const SearchedKinds* searchedKinds, PlannedRun& run, bool lossyMeant) {
  PlannedWorker(job, run, [&] { return PlanResults(job, read, originals, searchedKinds, lossyMeant); });
}

}  // namespace tarnwick
