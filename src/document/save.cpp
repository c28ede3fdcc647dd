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
  // Lines still as they were read lie one after another in the content, so
  // each stretch of them goes out in one write; a changed line goes out on
  // its own, with its line end. A failed write names the last line it held.
  bool ok = true;
  std::string buffer;
  std::size_t last = 0;  // the last line handed over, counting from 1
  auto lineFailed = [&](std::size_t number) {
    reporter.CaptureSystemError();
    const TextLine& line = lines_[number - 1];
    buffer = line.Bytes();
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
  const std::uint8_t* content = data();
  std::size_t runStart = 0, runEnd = 0;  // the stretch of original lines not yet written
  auto writeRun = [&] {
    if (runEnd > runStart && !platform.Write(pending, content + runStart, runEnd - runStart)) lineFailed(last);
    runStart = runEnd = 0;
  };
  for (std::size_t i = 0; ok && i < lines_.size(); ++i) {
    const TextLine& line = lines_[i];
    const std::uint32_t n = line.ByteLength(false);
    if (n == 0) continue;
    if (line.original()) {
      if (runEnd != line.offset()) {
        writeRun();
        if (!ok) break;
        runStart = line.offset();
      }
      runEnd = line.offset() + std::size_t{n};
      last = i + 1;
      continue;
    }
    writeRun();
    if (!ok) break;
    buffer = line.Bytes();
    last = i + 1;
    if (!platform.Write(pending, buffer.data(), buffer.size())) lineFailed(last);
  }
  if (ok) writeRun();
  // The platform may gather lines and write them in blocks; an empty write
  // hands over what it still holds, so that a failure to write it is still a
  // line's failure (named by the last line given) and not one of closing.
  if (ok && last != 0 && !platform.Write(pending, nullptr, 0)) lineFailed(last);
  return ok;
}

}  // namespace tarnwick
