// Judging results before they are written.
#include "job/result_guards.h"

#include "job/result_formats.h"
#include "platform/utf.h"

namespace tarnwick {

// Sorts out which edited results may be written to their lines, and builds the texts that report
// the others. Records are matched by path and line number, both when grouped and when looked up
// among the originals, and those whose status is not Ok take no part in either. The verdicts come
// back in the order of the edits: first each edit is held against its own original, then the
// remaining ones against each other.
std::vector<EditVerdict> JudgeLineEdits(std::span<const LineEdit> edits, std::u16string_view lineAsRead,
                                        const SameText& same) {
  auto equal = [&](std::u16string_view a, std::u16string_view b) { return same ? same(a, b) : a == b; };
  std::vector<EditVerdict> verdicts(edits.size(), EditVerdict::Write);
  std::vector<std::size_t> open;  // neither unchanged nor stale
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const LineEdit& edit = edits[i];
    // Tested before staleness, so an edit that equals its original is Unchanged even if the line
    // has since changed. An edit without an original can be neither.
    if (edit.original && equal(edit.text, *edit.original)) {
      verdicts[i] = EditVerdict::Unchanged;
    } else if (edit.original && !equal(lineAsRead, *edit.original)) {
      verdicts[i] = EditVerdict::Stale;
    } else {
      open.push_back(i);
    }
  }
  // The distinct texts of the rest; copies of the line as read count only
  // when nothing else is left.
  std::vector<std::size_t> edited;
  for (std::size_t i : open)
    if (!equal(edits[i].text, lineAsRead)) edited.push_back(i);
  const std::vector<std::size_t>& candidates = edited.empty() ? open : edited;
  // Duplicate is the default that the winner or the conflicting edits overwrite below. With the
  // line read as "a" and no originals, edits "b", "b", "a" become Write, Duplicate, Duplicate;
  // "b", "c", "a" become Conflict, Conflict, Duplicate.
  for (std::size_t i : open) verdicts[i] = EditVerdict::Duplicate;
  if (candidates.empty()) return verdicts;
  const std::size_t first = candidates.front();
  bool conflict = false;
  for (std::size_t i : candidates) conflict = conflict || !equal(edits[i].text, edits[first].text);
  if (conflict) {
    for (std::size_t i : candidates) verdicts[i] = EditVerdict::Conflict;
  } else {
    verdicts[first] = EditVerdict::Write;
  }
  return verdicts;
}

std::vector<std::vector<std::size_t>> GroupByLine(const std::vector<ResultRecord>& records) {
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::pair<std::string_view, std::uint32_t>, std::size_t> index;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ResultRecord& record = records[i];
    if (record.status != RecordStatus::Ok) continue;
    // groups.size() is the index of the group about to be added; a key already present keeps its
    // own. Groups thus stand in order of first appearance, with ascending record indexes inside.
    auto [it, added] = index.try_emplace({record.path, record.number}, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

Originals::Originals(const std::vector<ResultRecord>& originals) {
  // try_emplace keeps the first text when a path and number occur twice.
  for (const ResultRecord& record : originals)
    if (record.status == RecordStatus::Ok) texts_.try_emplace({record.path, record.number}, record.text);
}

// The pointer leads into texts_, so it must not outlive this object; null means no original is
// known.
const std::string* Originals::Find(const ResultRecord& record) const {
  const auto it = texts_.find({record.path, record.number});
  return it == texts_.end() ? nullptr : &it->second;
}

// A record without an original counts as changed.
bool Originals::Unchanged(const ResultRecord& record) const {
  const std::string* original = Find(record);
  return original && *original == record.text;
}

std::u16string Reference(std::u16string_view path, std::uint32_t number, std::u16string_view text) {
  std::u16string out(path);
  out += u"(";
  out += Decimal(number);
  out += u"): ";
  out += text;
  return out;
}

std::u16string StaleMessage(std::u16string_view reference) {
  return u"◆検索の後でファイルが変わったので置換しませんでした。\n" + std::u16string(reference);
}

std::u16string CrLineEndsMessage(std::u16string_view reference) {
  return u"◆the file has CR line ends; search it with `tarnwick grep`\n" + std::u16string(reference);
}

std::u16string NotUtf8Message(std::u16string_view reference) {
  return u"◆the text is not UTF-8; nothing was replaced\n" + std::u16string(reference);
}

std::u16string ConflictMessage(std::span<const std::u16string> references) {
  std::u16string out = u"◆conflicting edits";
  for (const std::u16string& reference : references) out += u"\n" + reference;
  return out;
}

// Each raw text is followed by one LF, in the order given; the pointers must not be null.
std::string WriteRejects(std::span<const ResultRecord* const> records) {
  std::string out;
  for (const ResultRecord* record : records) {
    out += record->raw;
    out += '\n';
  }
  return out;
}

}  // namespace tarnwick
