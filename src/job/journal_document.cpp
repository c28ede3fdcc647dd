// A document's changes as the journal keeps them, walked as its save writes.
#include "job/journal_document.h"

#include "platform/utf.h"

namespace tarnwick {

JournalEntry DescribeSave(const TextFile& document, std::string target, std::string path) {
  const std::uint8_t* content = document.data();
  const std::size_t size = document.size();
  FileChange change(std::move(target), std::move(path), content, size);
  change.Keep(content, document.bomLength());
  const std::vector<TextLine>& lines = document.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    // A line read from the file spans its content up to the next line's.
    const std::size_t end = i + 1 < lines.size() ? lines[i + 1].offset() : size;
    if (line.original()) {
      change.Keep(content + line.offset(), line.ByteLength(false));
    } else {
      const std::string bytes = line.Bytes();
      change.Replace(bytes.data(), bytes.size(), content + line.offset(), end - line.offset());
    }
  }
  return change.Finish();
}

void JournalRecorder::Record(const TextFile& document, std::u16string_view target) {
  journal_.Record(DescribeSave(document, ToUtf8(target), ToUtf8(document.path())));
}

}  // namespace tarnwick
