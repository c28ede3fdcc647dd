// A document's changes as the journal keeps them, walked as its save writes.
#include "journal/journal_document.h"

#include "platform/utf.h"

namespace tarnwick {

JournalEntry DescribeSave(const TextFile& document, std::string target, std::string path) {
  const std::uint8_t* content = document.data();
  const std::size_t size = document.size();
  FileChange change(std::move(target), std::move(path), content, size);
  // The signature, then what the save writes after it, walked as the save
  // walks it: untouched stretches kept as they are, each changed line in
  // place of the bytes it took, its line end included. A document without
  // lines (its encoder could not be opened) writes only its signature.
  change.Keep(content, document.bomLength());
  document.WalkWrittenContent(
      [&](std::size_t offset, std::size_t count, std::size_t) {
        change.Keep(content + offset, count);
        return true;
      },
      [&](std::uint32_t, const TextLine& line) {
        const std::string bytes = line.Bytes();
        change.Replace(bytes.data(), bytes.size(), content + line.offset(), line.originalLength());
        return true;
      });
  return change.Finish();
}

void JournalRecorder::Record(const TextFile& document, std::u16string_view target) {
  journal_.Record(DescribeSave(document, ToUtf8(target), ToUtf8(document.path())));
}

}  // namespace tarnwick
