// A document's changes as the journal keeps them, walked as its save writes.
#include "journal/journal_document.h"

#include "platform/utf.h"

namespace tarnwick {

JournalEntry DescribeSave(const TextFile& document, std::string target, std::string path) {
  const std::uint8_t* content = document.data();
  const std::size_t size = document.size();
  // The read hashed the content already (the same XXH3-128), for the check
  // before the file is replaced.
  const FileStamp& read = document.stamp();
  const bool hashed = read.known && read.hashed && read.size == size;
  FileChange change(std::move(target), std::move(path), content, size, hashed ? &read.hash : nullptr);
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

namespace {

// A name as the file system holds it (the platform refused one that no
// bytes stand for before the save began).
std::string NameBytes(std::u16string_view name) {
  std::string bytes;
  return PathToBytes(name, bytes) ? bytes : ToUtf8(name);
}

}  // namespace

void JournalRecorder::Record(const TextFile& document, std::u16string_view target) {
  journal_.Record(DescribeSave(document, NameBytes(target), NameBytes(document.path())));
}

}  // namespace tarnwick
