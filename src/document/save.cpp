// Writing a document back: its signature, then every line's bytes and its
// own line end. The new content goes to a file beside the original and
// replaces it only once complete and on disk, so a failure never leaves the
// file short; every failure is logged and the file counted as skipped.
#include "document/text_file.h"
#include "job/replace_job.h"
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

int TextFile::Save(bool force) {
  if (!modified_ && !force) return 1;
  return WriteDocument(path_);
}

int TextFile::WriteDocument(std::u16string_view path) {
  ReplaceJob& job = *job_;
  Platform& platform = job.platform;

  // Three attempts about 20 ms apart: another program may be about to let go.
  PendingFile pending;
  bool opened = false;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    opened = platform.BeginReplace(path, pending);
    if (!opened) {
      CaptureSystemError(job);
      platform.SleepMs(20);
    }
  }
  if (!opened) {
    AppendMessage(job, Joined(u"◆保存先のファイルが開けませんでした。\n", path));
    CountSkippedFile(job);
    return -3;
  }

  int result = 0;
  if (bomLength_ != 0 && !platform.Write(pending, bom_, bomLength_)) {
    CaptureSystemError(job);
    std::u16string text = kind_ == KC_UTF8 ? u"◆UTF-8のBOMの書き込みに失敗しました。\n"
                                           : u"◆UTF-16のBOMの書き込みに失敗しました。\n";
    AppendMessage(job, Joined(text, path));
    CountSkippedFile(job);
    result = -3;
  }
  // Lines still as they were read lie one after another in the content, so
  // each stretch of them goes out in one write; a changed line goes out on
  // its own, with its line end. A failed write names the last line it held.
  std::string buffer;
  std::size_t last = 0;  // the last line handed over, counting from 1
  auto lineFailed = [&](std::size_t number) {
    CaptureSystemError(job);
    const TextLine& line = lines_[number - 1];
    buffer = line.Bytes();
    std::u16string text = u"◆行の書き込みに失敗しました。\n";
    text += path;
    text += u"(";
    text += Decimal(static_cast<std::int32_t>(number));
    text += u"): ";
    std::u16string quoted;
    if (DecodeToUtf16(KanjiCodeCharset(kind_), buffer.data(), buffer.size(), quoted)) text += quoted;
    AppendMessage(job, text);
    CountSkippedFile(job);
    result = -3;
  };
  const std::uint8_t* content = data();
  std::size_t runStart = 0, runEnd = 0;  // the stretch of original lines not yet written
  auto writeRun = [&] {
    if (runEnd > runStart && !platform.Write(pending, content + runStart, runEnd - runStart)) lineFailed(last);
    runStart = runEnd = 0;
  };
  for (std::size_t i = 0; result == 0 && i < lines_.size(); ++i) {
    const TextLine& line = lines_[i];
    const std::uint32_t n = line.ByteLength(false);
    if (n == 0) continue;
    if (line.original()) {
      if (runEnd != line.offset()) {
        writeRun();
        if (result != 0) break;
        runStart = line.offset();
      }
      runEnd = line.offset() + std::size_t{n};
      last = i + 1;
      continue;
    }
    writeRun();
    if (result != 0) break;
    buffer = line.Bytes();
    last = i + 1;
    if (!platform.Write(pending, buffer.data(), buffer.size())) lineFailed(last);
  }
  if (result == 0) writeRun();
  // The platform may gather lines and write them in blocks; an empty write
  // hands over what it still holds, so that a failure to write it is still a
  // line's failure (named by the last line given) and not one of closing.
  if (result == 0 && last != 0 && !platform.Write(pending, nullptr, 0)) lineFailed(last);

  if (result != 0) {
    platform.AbortReplace(pending);
    return result;
  }
  if (!platform.CommitReplace(pending)) {
    CaptureSystemError(job);
    AppendMessage(job, Joined(u"◆ファイルを閉じるのに失敗しました。\n", path));
    return -3;
  }
  return 0;
}

}  // namespace tarnwick
