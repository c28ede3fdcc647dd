// Judging results before they are written.
#include "results/result_guards.h"

#include "document/lf_line.h"
#include "platform/utf.h"

namespace tarnwick {

// Decides, before anything is written, what becomes of each edited search result.
// DecideForDocument handles one document in two passes: the first settles each result's line
// number and decodes its text, the second takes the results line by line, pairs them with what
// Originals holds, and turns the verdicts of JudgeLineEdits into decisions. Decisions, decoded
// texts and the caller's indices share one position k, which ties the passes together. A result
// leaves the first pass early when it is already settled, so only the remaining ones are weighed
// against each other.
std::vector<EditVerdict> JudgeLineEdits(std::span<const LineEdit> edits, std::u16string_view lineAsRead,
                                        const SameText& same) {
  // An empty SameText means exact comparison; calling an empty std::function would throw.
  auto equal = [&](std::u16string_view a, std::u16string_view b) { return same ? same(a, b) : a == b; };
  std::vector<EditVerdict> verdicts(edits.size(), EditVerdict::Write);
  std::vector<std::size_t> open;  // neither unchanged nor stale
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const LineEdit& edit = edits[i];
    // Tested before staleness, so a result left as it was stays quiet even when its line has
    // changed since the search.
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
  // With the line "a" and edits "a", "b", "b", the candidates are the two "b": the verdicts become
  // Duplicate, Write, Duplicate. With "a", "b", "c" the last two become Conflict and "a" stays
  // Duplicate.
  for (std::size_t i : open)
    if (!equal(edits[i].text, lineAsRead)) edited.push_back(i);
  // When every open text equals the line as read, the first copy is still given Write, so one
  // result stands for the line.
  const std::vector<std::size_t>& candidates = edited.empty() ? open : edited;
  // Duplicate is the starting verdict for all open edits; the steps below overwrite it for the
  // candidates that are written or in conflict.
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
  // The keys are views into the records' paths, so this index must not outlive `records`; only
  // positions are returned.
  std::map<std::pair<std::string_view, std::uint32_t>, std::size_t> index;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ResultRecord& record = records[i];
    if (record.status != RecordStatus::Ok) continue;
    // groups.size() is read before the group is appended, so a new key is stored with the position
    // its group is about to take.
    auto [it, added] = index.try_emplace({record.path, record.number}, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

Originals::Originals(const std::vector<ResultRecord>& originals) {
  // try_emplace leaves an existing entry alone, which is what makes the first of several results
  // with one key win.
  for (const ResultRecord& record : originals)
    if (record.status == RecordStatus::Ok) texts_.try_emplace({record.path, record.number}, record.text);
}

// The pointer leads into the map, which is not changed after construction, so it holds for as long
// as this object does.
const std::string* Originals::Find(const ResultRecord& record) const {
  const auto it = texts_.find({record.path, record.number});
  return it == texts_.end() ? nullptr : &it->second;
}

// Without an original this is false: the result counts as an edit.
bool Originals::Unchanged(const ResultRecord& record) const {
  const std::string* original = Find(record);
  return original && *original == record.text;
}

// Path "a.txt", number 12 and text "foo" give "a.txt(12): foo".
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

std::u16string DamagedMessage(std::u16string_view reference) {
  return u"◆the text has ? or U+FFFD where the line has other characters (lost on the way, as a pipe in "
         u"another charset loses them); nothing was replaced (--lossy writes it)\n" +
         std::u16string(reference);
}

// A cheap test that needs no document, used to tell whether a file is worth reading. An ordinary
// question mark passes too; LostCharactersOf settles it against the line.
bool MayHaveLostCharacters(std::string_view text) {
  return text.find('?') != std::string_view::npos || text.find("\xEF\xBF\xBD") != std::string_view::npos;
}

// Walks both texts in step. For "caf?" against "café" the first three units agree, then "?" stands
// against U+00E9 and counts as a loss; both ends are reached together, so the answer is true.
// Identical texts give false, since nothing was lost.
bool LostCharactersOf(std::u16string_view text, std::u16string_view line) {
  const auto lost = [](char16_t c) { return c == u'?' || c == u'\uFFFD'; };
  const auto high = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
  bool any = false;
  std::size_t t = 0, l = 0;
  while (t < text.size() && l < line.size()) {
    // Equality comes first, so a "?" that the line itself holds is matched as plain text and not
    // counted as a loss.
    if (text[t] == line[l]) {
      ++t, ++l;
      continue;
    }
    // Only a character beyond ASCII is lost by a pipe in another charset:
    // "!" made "?" is an edit.
    if (!lost(text[t]) || line[l] < 0x80) return false;
    any = true;
    // A pair of surrogates may have become one mark or two.
    const bool pair = high(line[l]) && l + 1 < line.size();
    ++t;
    l += pair ? 2 : 1;
    if (pair && t < text.size() && text[t] == text[t - 1] && (l >= line.size() || text[t] != line[l])) ++t;
  }
  // Anything left over on either side is an added or removed character, hence a real edit.
  return any && t == text.size() && l == line.size();
}

std::u16string NoSuchLineMessage(std::u16string_view reference) {
  return u"◆指定された行は存在しません。\n" + std::u16string(reference);
}

std::u16string ConflictMessage(std::span<const std::u16string> references) {
  std::u16string out = u"◆conflicting edits";
  for (const std::u16string& reference : references) out += u"\n" + reference;
  return out;
}


std::vector<ResultDecision> DecideForDocument(const std::vector<ResultRecord>& records,
                                              std::span<const std::size_t> indices, LineNumbering numbering,
                                              const DocumentView& document, const Originals* originals,
                                              std::u16string_view path, const SameText& same, bool lossyMeant) {
  // Each decision starts out as Refused, so the refusing branches set only a message and a reason.
  // The vector keeps its size from here on, which the references and the pointer into it rely on.
  std::vector<ResultDecision> decisions(indices.size());
  // Built at the first result that needs it and then shared by the rest of the document.
  std::optional<LfLineIndex> lfLines;
  // Results still to judge, by the document's line, in input order.
  std::map<std::uint32_t, std::vector<std::size_t>> byLine;
  std::vector<std::u16string> texts(indices.size());
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const ResultRecord& record = records[indices[k]];
    ResultDecision& decision = decisions[k];
    decision.record = indices[k];
    // Made only for a message: a result's text is not copied for nothing.
    const auto reference = [&] { return Reference(path, record.number, FromUtf8Lenient(record.text)); };
    // Compared byte for byte before decoding or line lookup, so such a result gets no message even
    // if its line is gone, and takes no part in conflicts.
    if (originals && originals->Unchanged(record)) {
      decision.action = ResultAction::NotWritten;
      continue;
    }
    // A failure is only noted here, because the check of a legacy line's bytes further down needs
    // the document's line number first.
    const bool utf8 = record.textIsUtf8 && FromUtf8(record.text, texts[k]);
    std::uint32_t line = record.number;
    if (numbering == LineNumbering::LfOnly) {
      if (!lfLines) lfLines.emplace(document.content, document.size, document.kind);
      const LfLineMatch match = lfLines->Find(record.number);
      if (match.status == LfLineStatus::CrLineEnds) {
        decision.message = utf8 ? CrLineEndsMessage(reference()) : NotUtf8Message(reference());
        decision.reason = utf8 ? NotReplacedReason::CrLineEnds : NotReplacedReason::NotUtf8;
        continue;
      }
      // Lines count from 1, so 0 can stand for "not found" and falls into the no-such-line refusal
      // below.
      line = match.status == LfLineStatus::Found ? match.line : 0;
    }
    if (!utf8) {
      // grep and rg print a legacy file's line as its bytes: a line printed
      // so and left as it was is a copy with nothing to write.
      if (numbering == LineNumbering::LfOnly && !IsUtf16Kind(document.kind) && line != 0 &&
          line <= document.lineCount && document.bytes(line) == record.text) {
        decision.action = ResultAction::NotWritten;
      } else {
        decision.message = NotUtf8Message(reference());
        decision.reason = NotReplacedReason::NotUtf8;
      }
      continue;
    }
    // Past this check the line is within 1 to lineCount, as the later calls of document.text and
    // document.bytes expect.
    if (line == 0 || line > document.lineCount) {
      decision.message = NoSuchLineMessage(reference());
      decision.reason = NotReplacedReason::NoSuchLine;
      continue;
    }
    // grep and its like print a file's UTF-8 signature as part of its first
    // line; it is the signature, not text, and stays where it is.
    if (line == 1 && document.kind == KC_UTF8 && texts[k].starts_with(u'\uFEFF')) texts[k].erase(0, 1);
    decision.line = line;
    // Holds k, not the record's index: k leads to decisions and texts directly, and to the record
    // through indices[k]. The key is the document's line, so results whose numbers differ but lead
    // to one line still meet.
    byLine[line].push_back(k);
  }
  // grep, rg and git grep print a file of a byte charset as its bytes (rg
  // turns only UTF-16 into UTF-8): their originals are compared as bytes.
  const bool bytesAsPrinted = numbering == LineNumbering::LfOnly && !IsUtf16Kind(document.kind);
  for (const auto& [line, group] : byLine) {
    const std::u16string lineAsRead = document.text(line);
    // Sized in advance because the edits keep views into these strings; growing the vector could
    // move them and leave the views dangling.
    std::vector<std::u16string> originalTexts(group.size());
    std::vector<LineEdit> edits;
    std::vector<bool> staleBytes(group.size(), false);
    for (std::size_t g = 0; g < group.size(); ++g) {
      const ResultRecord& record = records[indices[group[g]]];
      LineEdit edit{texts[group[g]], {}};
      const std::string* original = originals ? originals->Find(record) : nullptr;
      const bool decoded = original && FromUtf8(*original, originalTexts[g]);
      if (decoded && line == 1 && document.kind == KC_UTF8 && originalTexts[g].starts_with(u'\uFEFF'))
        originalTexts[g].erase(0, 1);
      if (decoded && !bytesAsPrinted) {
        edit.original = originalTexts[g];
      } else if (original) {
        // The line's bytes as the search printed them: a file re-encoded
        // since, even to the same text, no longer holds them. Our own search
        // prints every kind decoded: an original that reads as the line's
        // text is its original too.
        std::string_view printed(*original);
        if (line == 1 && document.kind == KC_UTF8 && printed.starts_with("\xEF\xBB\xBF")) printed.remove_prefix(3);
        staleBytes[g] = document.bytes(line) != printed;
        if (!staleBytes[g]) {
          // The bytes agree, so the line as read serves as the original: the edit is then
          // Unchanged if its text equals the line, and otherwise open.
          edit.original = lineAsRead;
        } else if (decoded && (same ? same(originalTexts[g], lineAsRead) : originalTexts[g] == lineAsRead)) {
          staleBytes[g] = false;
          edit.original = originalTexts[g];
        }
      }
      edits.push_back(edit);
    }
    std::vector<EditVerdict> verdicts = JudgeLineEdits(edits, lineAsRead, same);
    // These edits went in without an original, so JudgeLineEdits could not find them stale; their
    // verdict is replaced here.
    for (std::size_t g = 0; g < group.size(); ++g)
      if (staleBytes[g]) verdicts[g] = EditVerdict::Stale;
    std::vector<std::u16string> conflicts;
    ResultDecision* firstConflict = nullptr;
    for (std::size_t g = 0; g < group.size(); ++g) {
      ResultDecision& decision = decisions[group[g]];
      const ResultRecord& record = records[indices[group[g]]];
      std::u16string& text = texts[group[g]];
      const auto reference = [&] { return Reference(path, record.number, text); };
      switch (verdicts[g]) {
        case EditVerdict::Write:
          // Only a text about to be written is tested for lost characters. The reference in the
          // message is built from `text`, so this must come before the move below.
          if (!lossyMeant && LostCharactersOf(texts[group[g]], lineAsRead)) {
            decision.message = DamagedMessage(reference());
            decision.reason = NotReplacedReason::Damaged;
            break;
          }
          decision.action = ResultAction::Replace;
          // Moving is possible only now: the edits held views of this string while they were
          // judged.
          decision.text = std::move(text);
          break;
        case EditVerdict::Unchanged:
          decision.action = ResultAction::NotWritten;
          break;
        case EditVerdict::Duplicate:
          decision.action = ResultAction::GivesWay;
          break;
        case EditVerdict::Stale:
          decision.message = StaleMessage(reference());
          decision.reason = NotReplacedReason::Stale;
          break;
        case EditVerdict::Conflict:
          decision.reason = NotReplacedReason::Conflict;
          conflicts.push_back(reference());
          if (!firstConflict) firstConflict = &decision;
          break;
      }
    }
    // Set after the loop because the one message lists every conflicting edit of the line; the
    // later ones keep the reason with an empty message.
    if (firstConflict) firstConflict->message = ConflictMessage(conflicts);
  }
  return decisions;
}

}  // namespace tarnwick
