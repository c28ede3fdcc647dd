// One grep-result line: grammar, path resolution, the document switch, the
// binary refusal and the replacement, each failure with its one message.
#include "job/grep_line.h"

#include "document/open.h"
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

// "." components and repeated slashes name the same file on POSIX and are
// left out of the path that messages show ("./src/a.txt" from grep -r .);
// ".." is kept, since through a link it is not the same as going up.
static void DropDotComponents(std::u16string& path) {
  std::u16string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] == u'/' && !out.empty() && out.back() == u'/') {
      ++i;
    } else if (path[i] == u'.' && (out.empty() || out.back() == u'/') && i + 1 < path.size() && path[i + 1] == u'/') {
      i += 2;
    } else {
      out += path[i++];
    }
  }
  path = std::move(out);
}

bool ResolvePosixPath(std::u16string_view base, std::u16string_view path, std::u16string& out) {
  if (!path.empty() && path[0] == u'/') {
    out.assign(path);
  } else {
    if (base.empty()) return false;
    out.assign(base);
    if (base.back() != u'/') out += u'/';
    out += path;
  }
  DropDotComponents(out);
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

bool ConfirmLongLine(ReplaceJob& job, TextFile& doc, std::uint32_t number, std::u16string& text) {
  job.editedText.reset();
  if (!job.dontAskAgain) {
    ConfirmExchange exchange;
    exchange.heading = u"置換対象行（" + Decimal(number) + u"）が規定（" + Decimal(kLongLineLimit) + u"バイト）以上です。";
    exchange.path = doc.path();
    const std::u16string current = doc.line(number - 1).Text(job);
    exchange.currentText = current;
    exchange.proposedText = text;
    exchange.lastAnswer = job.lastAnswer;
    exchange.dontAskAgain = job.dontAskAgain;
    exchange.systemErrorText = &job.systemErrorText;
    job.platform.Confirm(exchange);
    job.lastAnswer = exchange.lastAnswer;
    job.dontAskAgain = exchange.dontAskAgain;
    job.editedText = std::move(exchange.editedText);
  }
  // A remembered answer stands for every later long line, but an edit was
  // made for its own line only.
  switch (job.lastAnswer) {
    case ConfirmAnswer::Replace:
      if (job.editedText) {
        text = std::move(*job.editedText);
        job.editedText.reset();
      }
      return true;
    case ConfirmAnswer::CancelAll:
      RequestCancel(job);
      return false;
    case ConfirmAnswer::Skip:
    case ConfirmAnswer::Dismissed:
    case ConfirmAnswer::None:  // no answer yet
      return false;
  }
  return false;
}

SaveResult SaveDocument(ReplaceJob& job, TextFile& doc) {
  SaveResult result = SaveResult::Unchanged;
  if (job.textsCut && job.textsCut()) return SaveResult::Failed;
  if (!job.showInsteadOfSave) {
    result = doc.Save(job.platform, job);
  } else if (doc.modified()) {
    job.showInsteadOfSave(doc);
    result = SaveResult::Written;
  }
  return result;
}

void TakeBackLines(ReplaceJob& job, std::u16string_view path, std::vector<ReplacedLine>& lines, Unwritten why) {
  if (lines.empty()) return;
  for (const ReplacedLine& line : lines) {
    if (job.processedLines > 0) --job.processedLines;
    ++job.skippedLines;
    if (why == Unwritten::SaveFailed) {
      const std::u16string text = job.resultText ? job.resultText(line.result) : line.text;
      AppendMessage(job, u"◆ファイルを保存できなかったので置換しませんでした。\n" + std::u16string(path) + u"(" +
                             Decimal(line.number) + u"): " + std::u16string(text));
    }
    if (job.lineUnwritten) job.lineUnwritten(line, why);
  }
  lines.clear();
  ShowCounter(job, Counter::ProcessedLines, job.processedLines);
  ShowCounter(job, Counter::SkippedLines, job.skippedLines);
}

void HandOffLines(ReplaceJob& job, const std::u16string& path) {
  if (job.linesInHand.empty()) return;
  job.linesSaved[path].push_back(std::move(job.linesInHand));
  job.linesInHand.clear();
}

void TrimLineText(KanjiCode kind, std::uint32_t number, std::string_view bytes, std::u16string& text) {
  // A U+FEFF that begins line 1 of a file with a UTF-8 signature is that
  // signature as grep printed it: it stays where it is, and is no text.
  if (number == 1 && kind == KC_UTF8 && text.starts_with(u'\uFEFF')) text.erase(0, 1);
  // The half unit that ends an odd-length UTF-16 file is no text; a tool
  // that decodes the file (rg) shows it as U+FFFD: that U+FFFD is the half
  // unit, which stays as it is.
  if (IsUtf16Kind(kind) && bytes.size() % 2 != 0 && text.ends_with(u'\uFFFD')) text.pop_back();
}

std::u16string LineTextFor(const TextFile& doc, std::uint32_t number, std::u16string_view given) {
  std::u16string text(given);
  if (doc.HasLine(number)) TrimLineText(doc.kind(), number, doc.lineView(number - 1).bytes, text);
  return text;
}

namespace {

// The current document is done with: saved when changed, then let go, and
// counted as written or skipped. A failed save is the document's own: its
// replaced lines are taken back (logged), and the line that named another
// file goes on as any other.
void FinishCurrentDocument(ReplaceJob& job) {
  const SaveResult saved = SaveDocument(job, *job.currentFile);
  switch (saved) {
    case SaveResult::Failed:
      AppendMessage(job, u"◆ファイルの保存に失敗しました。\n" + job.currentFile->path());
      TakeBackLines(job, job.currentFile->path(), job.linesInHand, Unwritten::SaveFailed);
      job.currentFile.reset();
      return;
    case SaveResult::Written:
      if (job.reader) job.reader->Saved(*job.currentFile);
      HandOffLines(job, job.currentFile->path());
      job.currentFile.reset();
      ++job.processedFiles;
      ShowCounter(job, Counter::ProcessedFiles, job.processedFiles);
      return;
    case SaveResult::Unchanged:
      job.linesInHand.clear();
      job.currentFile.reset();
      CountSkippedFile(job);
      return;
  }
}

// The long-line rule on line `number` as it stands in the document.
bool PresentLineIsLong(ReplaceJob& job, TextFile& doc, std::uint32_t number) {
  const std::size_t length = doc.lineView(number - 1).bytes.size();
  return IsLongContent(doc.kind(), length, [&] { return doc.line(number - 1).Text(job); });
}

// Line `number` of the current document replaced with text. The long-line
// question is asked of the line as it stands, whatever the new text (the
// grep text of a long line may have been cut by the tool that printed it);
// a line whose text does not change is not written and never asked about.
// Every line not replaced gets its message.
LineOutcome ReplaceInCurrentDocument(ReplaceJob& job, const GrepLine& parsed, std::u16string_view resolved) {
  TextFile& doc = *job.currentFile;
  std::u16string text = LineTextFor(doc, parsed.number, parsed.text);
  // Made only for a message: a long line's text is not copied for nothing.
  const auto reference = [&] {
    return std::u16string(resolved) + u"(" + Decimal(parsed.number) + u"): " + std::u16string(parsed.text);
  };
  std::string encoded;
  ReplaceResult result;
  if (const SearchedLine* searched = parsed.searched) {
    // Made from the line as searched: written only while the file still
    // holds it, and only the edited spans encoded anew.
    if (doc.kind() != searched->kind || !doc.HasLine(parsed.number) ||
        doc.lineView(parsed.number - 1).bytes != searched->bytes) {
      AppendMessage(job, u"◆検索の後でファイルが変わったので置換しませんでした。\n" + reference());
      return LineOutcome::Stale;
    }
    result = doc.EncodeEdits(parsed.number, searched->text, searched->edits, text, job, encoded);
  } else {
    result = doc.EncodeLine(parsed.number, text, job, encoded);
  }
  if (result == ReplaceResult::Replaced && PresentLineIsLong(job, doc, parsed.number)) {
    const std::u16string asked = text;
    if (!ConfirmLongLine(job, doc, parsed.number, text)) {
      AppendMessage(job, u"◆対象行が長いので置換しませんでした。\n" + reference());
      return LineOutcome::LongLineKept;
    }
    // An edited text is encoded in its turn (and may be the line's own).
    if (text != asked) result = doc.EncodeLine(parsed.number, text, job, encoded);
  }
  switch (result) {
    case ReplaceResult::Replaced:
      doc.SetLineBytes(parsed.number, encoded);
      job.linesInHand.push_back(
          {parsed.number, job.resultText ? std::u16string() : std::u16string(parsed.text), parsed.result});
      return LineOutcome::Replaced;
    case ReplaceResult::Unchanged:
      return LineOutcome::Unchanged;  // the line already reads as the text
    case ReplaceResult::NotEncodable:
      AppendMessage(job, u"◆置換に失敗しました（このファイルの内容を見直してください）。\n" + reference());
      return LineOutcome::ConvertFailed;
    case ReplaceResult::NoSuchLine:
      AppendMessage(job, u"◆指定された行は存在しません。\n" + reference());
      return LineOutcome::NoSuchLine;
  }
  return LineOutcome::ConvertFailed;  // not reached: every result is named above
}

}  // namespace

LineOutcome HandleGrepLine(ReplaceJob& job, std::u16string_view line, std::size_t result) {
  if (line.empty()) return LineOutcome::BadFormat;
  GrepLine parsed;
  if (!ParseGrepLine(line, parsed)) {
    AppendMessage(job, u"◆フォーマットが不正です。\n" + std::u16string(line));
    return LineOutcome::BadFormat;
  }
  parsed.result = result;
  std::u16string resolved;
  if (!ResolveGrepPath(job, parsed.path, resolved)) resolved.clear();
  return HandleResult(job, parsed, resolved);
}

LineOutcome HandleResult(ReplaceJob& job, const GrepLine& parsed, std::u16string_view resolved) {
  const bool resolvable = !resolved.empty();
  const std::u16string_view display = DisplayName(parsed.path, job.pathStyle);

  if (!job.currentFile) job.platform.ShowFileInHand(display);

  // Another file: finish the current document first. Paths compare exactly,
  // so two spellings of one file are two documents, each saved in turn.
  if (job.currentFile && (!resolvable || job.currentFile->path() != resolved)) {
    FinishCurrentDocument(job);
    job.platform.ShowFileInHand(display);
  }

  if (!job.currentFile) {
    if (!resolvable) {
      // A relative path with no base directory: nothing is opened relative
      // to wherever the process happens to be.
      AppendMessage(job, u"◆ファイルを開けませんでした。\n" + std::u16string(parsed.path));
      CountSkippedFile(job);
      return LineOutcome::OpenFailed;
    }
    std::unique_ptr<TextFile> document;
    const std::optional<KanjiCode> kind =
        job.reader ? job.reader->Open(resolved, document)
                   : OpenAndDecideKind(job.platform, job, resolved, document, job.guess, kLargestDocument, job.hints);
    if (!kind) return LineOutcome::OpenFailed;
    job.currentFile = std::move(document);
    if (!IsTextKind(*kind)) {
      AppendMessage(job, u"◆バイナリファイルっぽいので置換しませんでした。\n" + job.currentFile->path());
      job.currentFile.reset();
      CountSkippedFile(job);
      return LineOutcome::BinaryFile;
    }
    if (job.documentOpened) job.documentOpened(*job.currentFile);
  }
  return ReplaceInCurrentDocument(job, parsed, resolved);
}

}  // namespace tarnwick
