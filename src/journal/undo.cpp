// Taking a run back file by file, never touching a file that changed since.
#include "journal/undo.h"

#include <cstring>
#include <map>

#include "platform/utf.h"

namespace tarnwick {
namespace {

// The size is compared first, so content of another length is turned down without being hashed.
bool Matches(const std::string& content, std::uint64_t size, const ContentHash& hash) {
  return content.size() == size && HashBytes(content.data(), content.size()) == hash;
}

// Reads a whole file through the platform, as a run reads it.
bool ReadWhole(Platform& platform, std::u16string_view path, std::string& out, std::string& problem) {
  out.clear();
  NativeHandle file = kNoHandle;
  if (!platform.OpenForRead(path, file)) {
    problem = ToUtf8(platform.LastErrorText());
    return false;
  }
  std::uint64_t size = 0;
  bool ok = platform.FileSize(file, size);
  // An empty file skips the mapping, since a mapping of zero bytes is refused by the system; `out`
  // is already clear and `ok` still true, so it reads as empty content.
  if (ok && size > 0) {
    NativeHandle mapping = kNoHandle;
    const std::uint8_t* view = nullptr;
    ok = platform.CreateMapping(file, size, mapping);
    if (ok) {
      ok = platform.MapView(mapping, size, view);
      if (ok) {
        out.assign(reinterpret_cast<const char*>(view), static_cast<std::size_t>(size));
        // The content is copied: letting go of the view and the mapping
        // cannot take it back.
        (void)platform.UnmapView(view, size);
      }
      (void)platform.CloseMapping(mapping);
    }
  }
  if (!ok) problem = ToUtf8(platform.LastErrorText());
  (void)platform.CloseFile(file);  // opened for reading only: nothing is lost
  return ok;
}

// Begin, write, commit: the new content goes to a pending file, and the target is replaced only by
// the commit. False comes with the system's text in `problem`.
bool SaveWhole(Platform& platform, std::u16string_view path, const std::string& content, std::string& problem) {
  PendingFile pending;
  if (!platform.BeginReplace(path, pending)) {
    problem = ToUtf8(platform.LastErrorText());
    return false;
  }
  // Empty content skips the first write, and the zero-length write then ends the content in either
  // case.
  if ((!content.empty() && !platform.Write(pending, content.data(), content.size())) ||
      !platform.Write(pending, nullptr, 0)) {
    // The error text is fetched before the abort, whose own system calls could replace the last
    // error.
    problem = ToUtf8(platform.LastErrorText());
    platform.AbortReplace(pending);
    return false;
  }
  if (!platform.CommitReplace(pending)) {
    problem = ToUtf8(platform.LastErrorText());
    return false;
  }
  return true;
}

// Without the system's own line break at the end.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// Copies the unchanged bytes between spans from `after` and puts each span's original bytes where
// the new ones stand. With `after` "abXYZcd" and one span at offset 2, length 3, original "Q", the
// result is "ab" + "Q" + "cd", five bytes.
bool ContentBefore(const JournalEntry& entry, const std::string& after, std::string& before) {
  before.clear();
  if (after.size() != entry.sizeAfter) return false;
  before.reserve(static_cast<std::size_t>(entry.sizeBefore));
  std::uint64_t cursor = 0;
  for (const ChangedSpan& span : entry.spans) {
    // Spans must ascend without overlap and end within `after`; a span starting before the cursor
    // would make the unsigned subtraction below wrap around.
    if (span.newOffset < cursor || span.newOffset + span.newLength > after.size()) return false;
    before.append(after, static_cast<std::size_t>(cursor), static_cast<std::size_t>(span.newOffset - cursor));
    before += span.original;
    cursor = span.newOffset + span.newLength;
  }
  before.append(after, static_cast<std::size_t>(cursor), std::string::npos);
  // Only the size of `after` was checked on entry, so this hash is what catches different bytes of
  // the same length.
  return Matches(before, entry.sizeBefore, entry.hashBefore);
}

// Groups the run's entries by target, finds which save each file now holds, and walks back from
// there to the content before the first save. Each file gets one result, and a refusal or failure
// of one does not stop the others.
std::vector<UndoFile> TakeBack(Platform& platform, const JournalRun& run, bool dryRun) {
  // Every save of one file, in the order the run made them.
  std::vector<std::vector<const JournalEntry*>> chains;
  std::map<std::string, std::size_t> chainOf;
  for (const JournalEntry& e : run.entries) {
    // The index is taken before the new chain is added, so it names that chain. Entries for A, B,
    // A give chains 0 (both saves of A) and 1 (B). The chains point into `run.entries`, which must
    // stay unchanged meanwhile.
    auto [it, added] = chainOf.try_emplace(e.target, chains.size());
    if (added) chains.emplace_back();
    chains[it->second].push_back(&e);
  }

  std::vector<UndoFile> results;
  for (const auto& chain : chains) {
    UndoFile file;
    file.path = chain.front()->path;
    file.target = chain.front()->target;
    const std::u16string target = PathFromBytes(file.target);
    std::string present;
    std::string problem;
    if (!platform.Exists(target)) {
      file.outcome = UndoOutcome::Missing;
      file.detail = "no longer there";
      results.push_back(std::move(file));
      continue;
    }
    if (!ReadWhole(platform, target, present, problem)) {
      file.outcome = UndoOutcome::Failed;
      file.detail = "cannot be read: " + Trimmed(problem);
      results.push_back(std::move(file));
      continue;
    }
    // The last save of the run that the file holds: a run stopped before it
    // put its last saves in place leaves an earlier one.
    const ContentHash hash = HashBytes(present.data(), present.size());
    // The chain's size stands for "no match". In a chain of three whose second save is on disk,
    // `last` becomes 1, and only entries 1 and 0 are undone.
    std::size_t last = chain.size();
    for (std::size_t i = chain.size(); i-- > 0;) {
      if (present.size() == chain[i]->sizeAfter && hash == chain[i]->hashAfter) {
        last = i;
        break;
      }
    }
    if (last == chain.size()) {
      // No save matches, so the file either still holds what preceded the first save or was
      // changed by something else; the latter is left alone.
      const bool original = present.size() == chain.front()->sizeBefore && hash == chain.front()->hashBefore;
      file.outcome = original ? UndoOutcome::AlreadyOriginal : UndoOutcome::ChangedSince;
      if (!original) file.detail = "changed since the run";
      results.push_back(std::move(file));
      continue;
    }
    std::string content = std::move(present), before;
    bool ok = true;
    // Newest to oldest: the content before one save is what the save preceding it wrote. The first
    // step that fails ends the walk.
    for (std::size_t i = last + 1; ok && i-- > 0;) {
      const JournalEntry& e = *chain[i];
      // Only here is `content` still what was read from disk, the bytes this entry's offsets refer
      // to.
      if (i == last) {
        for (const ChangedSpan& s : e.spans) {
          file.changes.emplace_back(content.substr(static_cast<std::size_t>(s.newOffset),
                                                   static_cast<std::size_t>(s.newLength)),
                                    s.original);
        }
      }
      file.lines += e.spans.size();
      ok = ContentBefore(e, content, before);
      content.swap(before);
    }
    if (!ok) {
      file.outcome = UndoOutcome::Failed;
      file.detail = "the journal does not lead back to the original content";
      results.push_back(std::move(file));
      continue;
    }
    // A dry run stops only after the whole chain was rebuilt and its hashes checked, so it reports
    // the same journal failures as a real one.
    if (dryRun) {
      file.outcome = UndoOutcome::WouldRestore;
      results.push_back(std::move(file));
      continue;
    }
    // A second check after the save: what is on disk now is the original.
    std::string written;
    if (!SaveWhole(platform, target, content, problem)) {
      file.outcome = UndoOutcome::Failed;
      file.detail = "cannot be saved: " + Trimmed(problem);
    } else if (!ReadWhole(platform, target, written, problem) ||
               !Matches(written, chain.front()->sizeBefore, chain.front()->hashBefore)) {
      file.outcome = UndoOutcome::Failed;
      file.detail = "saved, but does not read back as the original";
    } else {
      file.outcome = UndoOutcome::Restored;
    }
    results.push_back(std::move(file));
  }
  return results;
}

}  // namespace tarnwick
