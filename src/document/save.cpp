// Writing a document back: its signature, then every line's bytes and its
// own line end. The new content goes to a file beside the original and
// replaces it only once complete and on disk, so a failure never leaves the
// file short; every failure is logged and the file counted as skipped.
#include "document/text_file.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace tarnwick {
namespace {

// A message and the path it names, joined by appending (GCC 12 warns of an
// overlap that cannot happen when a literal is prepended to a string).
std::u16string Joined(std::u16string_view message, std::u16string_view path) {
  std::u16string text(message);
  text += path;
  return text;
}

}  // namespace

SaveResult TextFile::Save(Platform& platform, DocumentReporter& reporter, SaveWhen when) {
  if (!modified_ && when == SaveWhen::Modified) return SaveResult::Unchanged;
  return WriteDocument(platform, reporter, path_);
}

SaveResult TextFile::WriteDocument(Platform& platform, DocumentReporter& reporter, std::u16string_view path) {
  PendingFile pending;
  if (!BeginSave(platform, reporter, path, pending)) return SaveResult::Failed;
  // A document saved to the file it was read from replaces it only while
  // the file is still what was read.
  if (stamp_.known && path == path_) {
    pending.expected = stamp_;
    pending.asRead = data();
    pending.asReadSize = size_;
  }
  if (!WriteSignature(platform, reporter, path, pending) || !WriteLines(platform, reporter, path, pending)) {
    platform.AbortReplace(pending);
    return SaveResult::Failed;
  }
  if (!reporter.Committing(*this, pending)) {
    platform.AbortReplace(pending);
    reporter.SkippedFile();
    return SaveResult::Failed;
  }
  if (!platform.CommitReplace(pending)) {
    ReportFailure(reporter, u"◆ファイルを閉じるのに失敗しました。\n", path);
    return SaveResult::Failed;
  }
  return SaveResult::Written;
}

bool TextFile::BeginSave(Platform& platform, DocumentReporter& reporter, std::u16string_view path,
                         PendingFile& pending) {
  // Three attempts about 20 ms apart: another program may be about to let go.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (platform.BeginReplace(path, pending)) return true;
    reporter.CaptureSystemError();
    platform.SleepMs(20);
  }
  reporter.Message(Joined(u"◆保存先のファイルが開けませんでした。\n", path));
  reporter.SkippedFile();
  return false;
}

bool TextFile::WriteSignature(Platform& platform, DocumentReporter& reporter, std::u16string_view path,
                              PendingFile& pending) {
  if (bomLength_ == 0 || platform.Write(pending, bom_, bomLength_)) return true;
  reporter.CaptureSystemError();
  std::u16string text = kind_ == KC_UTF8 ? u"◆UTF-8のBOMの書き込みに失敗しました。\n"
                                         : u"◆UTF-16のBOMの書き込みに失敗しました。\n";
  reporter.Message(Joined(text, path));
  reporter.SkippedFile();
  return false;
}

bool TextFile::WriteLines(Platform& platform, DocumentReporter& reporter, std::u16string_view path,
                          PendingFile& pending) {
  // Untouched lines lie one after another in the content, so each stretch
  // of them between two changed lines goes out in one write; a changed line
  // goes out on its own, with its line end. A failed write names the last
  // line it held.
  bool ok = true;
  std::string buffer;
  std::size_t last = 0;  // the last line handed over, counting from 1
  auto lineFailed = [&](std::size_t number) {
    reporter.CaptureSystemError();
    buffer = LineBytes(number - 1);
    std::u16string text = u"◆行の書き込みに失敗しました。\n";
    text += path;
    text += u"(";
    text += Decimal(static_cast<std::int32_t>(number));
    text += u"): ";
    std::u16string quoted;
    if (DecodeToUtf16(KanjiCodeCharset(kind_), buffer.data(), buffer.size(), quoted)) text += quoted;
    reporter.Message(text);
    reporter.SkippedFile();
    ok = false;
  };
  auto write = [&](const void* bytes, std::size_t count, std::size_t number) {
    last = number;
    if (!platform.Write(pending, bytes, count)) lineFailed(last);
  };
  const std::uint8_t* content = data();
  WalkWrittenContent(
      [&](std::size_t offset, std::size_t count, std::size_t number) {
        write(content + offset, count, number);
        return ok;
      },
      [&](std::uint32_t number, const TextLine& line) {
        if (line.ByteLength(false) == 0) return true;  // an empty last line: nothing to write
        buffer = line.Bytes();
        write(buffer.data(), buffer.size(), number);
        return ok;
      });
  const std::size_t contentLines = index_.count();
  for (std::size_t i = 0; ok && i < made_.size(); ++i) {
    if (made_[i].ByteLength(false) == 0) continue;
    buffer = made_[i].Bytes();
    write(buffer.data(), buffer.size(), contentLines + i + 1);
  }
  // The platform may gather lines and write them in blocks; an empty write
  // hands over what it still holds, so that a failure to write it is still a
  // line's failure (named by the last line given) and not one of closing.
  if (ok && last != 0 && !platform.Write(pending, nullptr, 0)) lineFailed(last);
  return ok;
}

}  // namespace tarnwick
