// One grep-result line: grammar, path resolution, the document switch, the
// binary refusal and the replacement, each failure with its one message.
#include "job/grep_line.h"

#include "detect/decide.h"
#include "document/text_file.h"
#include "job/read_ahead.h"
#include "platform/utf.h"

namespace tarnwick {

bool ParseGrepLine(std::u16string_view line, GrepLine& out) {
  const std::size_t open = line.find(u'(');
  if (open == std::u16string_view::npos) return false;
  const std::size_t close = line.find(u"): ", open);
  if (close == std::u16string_view::npos) return false;
  // Accumulated wider than 32 bits so that a number too large for a line
  // counter is refused instead of wrapping round to another line.
  std::uint64_t value = 0;
  for (std::size_t i = open + 1; i < close; ++i) {
    const char16_t c = line[i];
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    if (value > 0xFFFFFFFFull) return false;
  }
  if (value == 0) return false;
  out.path = line.substr(0, open);
  out.number = static_cast<std::uint32_t>(value);
  out.text = line.substr(close + 3);
  return true;
}

bool ResolveWindowsPath(std::u16string_view base, std::u16string_view path, std::u16string& out) {
  if (path.find(u":\\") != std::u16string_view::npos ||
      (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\')) {
    out.assign(path);
    return true;
  }
  if (base.empty()) return false;
  out.assign(base);
  if (base.back() != u'\\') out += u'\\';
  out += path;
  return true;
}

bool ResolvePosixPath(std::u16string_view base, std::u16string_view path, std::u16string& out) {
  if (!path.empty() && path[0] == u'/') {
    out.assign(path);
    return true;
  }
  if (base.empty()) return false;
  out.assign(base);
  if (base.back() != u'/') out += u'/';
  out += path;
  return true;
}

bool ResolveGrepPath(const ReplaceJob& job, std::u16string_view path, std::u16string& out) {
  return job.pathStyle == PathStyle::Windows ? ResolveWindowsPath(job.baseDirectory, path, out)
                                             : ResolvePosixPath(job.baseDirectory, path, out);
}

std::u16string_view DisplayName(std::u16string_view path, PathStyle style) {
  const std::size_t slash = path.rfind(style == PathStyle::Windows ? u'\\' : u'/');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

LineOutcome HandleGrepLine(ReplaceJob& job, std::u16string_view line) {
  if (line.empty()) return LO_BAD_FORMAT;
  GrepLine parsed;
  if (!ParseGrepLine(line, parsed)) {
    AppendMessage(job, u"◆フォーマットが不正です。\n" + std::u16string(line));
    return LO_BAD_FORMAT;
  }
  std::u16string resolved;
  const bool resolvable = ResolveGrepPath(job, parsed.path, resolved);
  const std::u16string_view display = DisplayName(parsed.path, job.pathStyle);

  if (!job.currentFile) job.platform.ShowFileInHand(display);

  // Another file: finish the current document first. Paths compare exactly,
  // so two spellings of one file are two documents, each saved in turn.
  if (job.currentFile && (!resolvable || job.currentFile->path() != resolved)) {
    const int saved = job.currentFile->Save(false);
    if (saved == -3) {
      AppendMessage(job, u"◆ファイルの保存に失敗しました。\n" + job.currentFile->path());
      job.currentFile.reset();
      return LO_SAVE_FAILED;
    }
    if (saved == 0 && job.reader) job.reader->Saved(*job.currentFile);
    job.currentFile.reset();
    if (saved == 1) {
      CountSkippedFile(job);
    } else {
      ++job.processedFiles;
      ShowCounter(job, Counter::ProcessedFiles, job.processedFiles);
    }
    job.platform.ShowFileInHand(display);
  }

  if (!job.currentFile) {
    if (!resolvable) {
      // A relative path with no base directory: nothing is opened relative
      // to wherever the process happens to be.
      AppendMessage(job, u"◆ファイルを開けませんでした。\n" + std::u16string(parsed.path));
      CountSkippedFile(job);
      return LO_OPEN_FAILED;
    }
    std::unique_ptr<TextFile> document;
    const int kind = job.reader ? job.reader->Open(resolved, document)
                                : OpenAndDecideKind(job, resolved, document, job.guess);
    if (kind == kOpenAndDecideFailed) return LO_OPEN_FAILED;
    job.currentFile = std::move(document);
    if (!IsTextKind(kind)) {
      AppendMessage(job, u"◆バイナリファイルっぽいので置換しませんでした。\n" + job.currentFile->path());
      job.currentFile.reset();
      CountSkippedFile(job);
      return LO_BINARY_FILE;
    }
  }

  const int result = job.currentFile->ReplaceLine(parsed.number, std::u16string(parsed.text), false);
  if (result == 0) return LO_REPLACED;
  std::u16string reference = resolved + u"(" + Decimal(parsed.number) +
                             u"): " + std::u16string(parsed.text);
  switch (result) {
    case -7:
      AppendMessage(job, u"◆対象行が長いので置換しませんでした。\n" + reference);
      return LO_LONG_LINE_KEPT;
    case -6:
      AppendMessage(job, u"◆置換に失敗しました（このファイルの内容を見直してください）。\n" + reference);
      return LO_CONVERT_FAILED;
    case -5:
      AppendMessage(job, u"◆指定された行は存在しません。\n" + reference);
      return LO_NO_SUCH_LINE;
    default:
      return LO_REPLACED;
  }
}

}  // namespace tarnwick
