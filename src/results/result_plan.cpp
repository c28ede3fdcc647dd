// Judging grep results before the run: the plan the job loop runs.
#include "results/result_plan.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_set>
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
PlannedLine AsWritten(const ResultRecord& record, std::size_t index, std::u16string_view resolved,
                      std::shared_ptr<const PlannedNames> names) {
  PlannedLine planned;
  planned.record = index;
  planned.names = std::move(names);
  planned.line = record.number;
  // The reader looked at every text once already (SetText, SetOwnedText).
  if (!record.textIsUtf8) {
    planned.message = NotUtf8Message(Reference(resolved, record.number, FromUtf8Lenient(record.text)));
    planned.reason = NotReplacedReason::NotUtf8;
    return planned;
  }
  // Decoded when the line is handled: the records outlive the run.
  planned.utf8Text = record.text;
  planned.textInUtf8 = true;
  planned.action = PlannedAction::Replace;
  return planned;
}

// A line named twice is found as the files are grouped.
bool NeedsFiles(const ResultsRead& read, const Originals* originals, const SearchedKinds* kinds) {
  return originals || kinds || read.numbering == LineNumbering::LfOnly;
}

}  // namespace

std::vector<PlannedLine> PlanResults(ReplaceJob& job, const ResultsRead& read, const Originals* originals,
                                     const SearchedKinds* searchedKinds, bool lossyMeant) {
  const std::vector<ResultRecord>& records = read.records;
  std::vector<PlannedLine> plan(records.size());
  // Each path resolved once for a run of records naming it, its names held
  // once for them all; one that cannot be resolved is grouped by the path
  // as written and left for the run to report.
  // Files in the order of their first record, each with its records. A
  // file is told by its identity, so that its names (a link, a hard link,
  // another spelling) are one file whose copies of a line are judged
  // together; a name whose file cannot be told stands for itself.
  std::vector<std::pair<std::u16string, std::vector<std::size_t>>> files;
  using FileKey = std::tuple<std::uint64_t, std::uint64_t, std::u16string>;
  std::map<FileKey, std::size_t> fileIndex;
  std::map<std::u16string, FileKey> keys;
  bool namedTwice = false;
  std::unordered_set<std::uint64_t> linesNamed;  // file << 32 | line number
  linesNamed.reserve(records.size());
  std::size_t previous = records.size(), file = 0;  // the record before, and its file
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ResultRecord& record = records[i];
    plan[i].record = i;
    if (record.status != RecordStatus::Ok) {
      plan[i].names = std::make_shared<const PlannedNames>(PlannedNames{PathFromBytes(record.path), {}});
      plan[i].message = RecordProblemMessage(record);
      plan[i].reason = NotReplacedReason::BadRecord;
      continue;
    }
    if (previous < records.size() && records[previous].path == record.path) {
      plan[i].names = plan[previous].names;
    } else {
      plan[i].names = NamesOf(job, PathFromBytes(record.path));
      const bool resolvable = !plan[i].resolved().empty();
      const std::u16string& resolved = resolvable ? plan[i].resolved() : plan[i].path();
      auto known = keys.find(resolved);
      if (known == keys.end()) {
        FileKey key{0, 0, resolved};
        std::uint64_t volume = 0, index = 0;
        if (resolvable && job.platform.PathIdentity(resolved, volume, index)) key = FileKey{volume, index, u""};
        known = keys.emplace(resolved, key).first;
      }
      auto [it, added] = fileIndex.try_emplace(known->second, files.size());
      if (added) files.emplace_back(resolved, std::vector<std::size_t>{});
      // One file under a second name: its lines must be judged together.
      if (!added && files[it->second].first != resolved) namedTwice = true;
      file = it->second;
    }
    // One line of a file named twice, also under spellings that resolve
    // alike ("a.txt", "./a.txt"): its copies must be judged together.
    if (!linesNamed.insert(std::uint64_t{file} << 32 | record.number).second) namedTwice = true;
    files[file].second.push_back(i);
    previous = i;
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
      for (std::size_t i : indices) plan[i] = AsWritten(records[i], i, path, plan[i].names);
      continue;
    }
    if (searchedKinds) {
      const auto searched = searchedKinds->find(path);
      if (searched != searchedKinds->end() && searched->second != *kind) {
        // Re-encoded since the search: even a line of the same text is not
        // the line that was searched.
        for (std::size_t i : indices) {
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
  return plan;
}

void PlannedWorker(ReplaceJob& job, const ResultsRead& read, const Originals* originals,
                   const SearchedKinds* searchedKinds, PlannedRun& run, bool lossyMeant) {
  PlannedWorker(job, run, [&] { return PlanResults(job, read, originals, searchedKinds, lossyMeant); });
}

}  // namespace tarnwick
