// Reading a file whole into a document, and the decision on open.
#include "document/open.h"

#include <new>

#include "platform/platform.h"

namespace tarnwick {
namespace {

// Ends with SkippedFile, so a caller must not count the skip again. OpenTextFile calls it after
// its handles are closed.
void ReportOutOfMemory(DocumentReporter& reporter, std::u16string_view path) {
  std::u16string text = u"◆メモリが足りないのでファイルを開けませんでした。\n";
  text += path;
  reporter.Message(text);
  reporter.SkippedFile();
}

}  // namespace

// `out` holds a document exactly when the result is Opened; each failure leaves it null, gives a
// message and calls SkippedFile once. Handles are plain values with no destructor to close them,
// so each early return must release what has been acquired up to there.
OpenResult OpenTextFile(Platform& platform, DocumentReporter& reporter, std::u16string_view path,
                        std::unique_ptr<TextFile>& out, std::uint64_t largest) {
  out.reset();
  NativeHandle file = kNoHandle;
  if (!platform.OpenForRead(path, file)) {
    ReportFailure(reporter, u"◆ファイルを開けませんでした。\n", path);
    reporter.SkippedFile();
    return OpenResult::CannotOpen;
  }
  // A failed close is reported but does not change the result: by then the outcome is already
  // settled.
  auto closeFile = [&]() {
    if (!platform.CloseFile(file)) ReportFailure(reporter, u"◆ファイルのクローズに失敗しました。\n", path);
  };
  std::uint64_t size = 0;
  if (!platform.FileSize(file, size)) {
    ReportFailure(reporter, u"◆ファイルを開けませんでした。\n", path);
    closeFile();
    reporter.SkippedFile();
    return OpenResult::CannotOpen;
  }
  TextFile::Identity identity;
  const bool identified = platform.FileIdentity(file, identity.volume, identity.index);
  // Reading a file larger than a document holds by its low 32 bits would
  // read it short, and a save would cut it.
  if (size > largest || size > kLargestDocument) {
    std::u16string text = u"◆ファイルが大きすぎるので開けませんでした。\n";
    text += path;
    reporter.Message(text);
    closeFile();
    reporter.SkippedFile();
    return OpenResult::CannotMap;
  }
  // An empty file never reaches the mapping calls, since the usual system calls refuse to map zero
  // bytes. The document is built from a null pointer and length 0.
  if (size == 0) {
    try {
      out = std::make_unique<TextFile>(std::u16string(path), nullptr, 0);
    } catch (const std::bad_alloc&) {
      closeFile();
      ReportOutOfMemory(reporter, path);
      return OpenResult::OutOfMemory;
    }
    if (identified) out->setIdentity(identity);
    // The stamp is optional, as the identity is: when it cannot be read, the document goes without
    // one and still counts as opened.
    if (FileStamp stamp; platform.ReadStamp(file, nullptr, 0, stamp)) out->setStamp(stamp);
    closeFile();
    return OpenResult::Opened;
  }
  NativeHandle mapping = kNoHandle;
  if (!platform.CreateMapping(file, size, mapping)) {
    ReportFailure(reporter, u"◆メモリマップドファイルの作成に失敗しました。\n", path);
    closeFile();
    reporter.SkippedFile();
    return OpenResult::CannotMap;
  }
  const std::uint8_t* view = nullptr;
  bool mapped = false;
  // MapView may have to allocate, so running out of memory is caught here, while the mapping and
  // the file are still open and need closing.
  try {
    mapped = platform.MapView(mapping, size, view);
  } catch (const std::bad_alloc&) {
    if (!platform.CloseMapping(mapping))
      ReportFailure(reporter, u"◆メモリマップドファイルのクローズに失敗しました。\n", path);
    closeFile();
    ReportOutOfMemory(reporter, path);
    return OpenResult::OutOfMemory;
  }
  if (!mapped) {
    ReportFailure(reporter, u"◆マップビューの作成に失敗しました。\n", path);
    if (!platform.CloseMapping(mapping))
      ReportFailure(reporter, u"◆メモリマップドファイルのクローズに失敗しました。\n", path);
    closeFile();
    reporter.SkippedFile();
    return OpenResult::CannotMap;
  }
  // Where the platform read the file into a buffer it can hand over, the
  // document keeps that buffer instead of a copy.
  bool held = true;
  try {
    if (ByteBuffer taken; platform.TakeView(view, taken)) {
      out = std::make_unique<TextFile>(std::u16string(path), std::move(taken), static_cast<std::size_t>(size));
    } else {
      out = std::make_unique<TextFile>(std::u16string(path), view, static_cast<std::size_t>(size));
    }
    if (identified) out->setIdentity(identity);
    // Reads through out->data() rather than `view`, because TakeView may have handed the viewed
    // buffer to the document.
    if (FileStamp stamp; platform.ReadStamp(file, out->data(), size, stamp)) out->setStamp(stamp);
  } catch (const std::bad_alloc&) {
    // The exception can come after `out` was filled, for instance from ReadStamp. Only a flag is
    // set here, so that the releases below run once for success and failure alike.
    out.reset();
    held = false;
  }
  // Released in reverse order of acquiring: view, mapping, file. UnmapView is called even when
  // TakeView took the buffer.
  if (!platform.UnmapView(view, size)) ReportFailure(reporter, u"◆ビューのクローズに失敗しました。\n", path);
  if (!platform.CloseMapping(mapping))
    ReportFailure(reporter, u"◆メモリマップドファイルのクローズに失敗しました。\n", path);
  closeFile();
  if (!held) {
    ReportOutOfMemory(reporter, path);
    return OpenResult::OutOfMemory;
  }
  return OpenResult::Opened;
}

// An empty result always goes with a null `doc`, and the failure has then been reported. KC_DATA
// for NUL bytes leaves `doc` filled, so callers must check the kind, not just the pointer.
std::optional<KanjiCode> OpenAndDecideKind(Platform& platform, DocumentReporter& reporter,
                                           std::u16string_view path, std::unique_ptr<TextFile>& doc,
                                           GuessFunction guess, std::uint64_t largest,
                                           const HintSource* hints) {
  if (OpenTextFile(platform, reporter, path, doc, largest) != OpenResult::Opened) return std::nullopt;
  try {
    const std::optional<KindHint> hint = hints ? hints->HintFor(path) : std::nullopt;
    const Opinions o = DecideKind(doc->data(), doc->size(), guess, false, hint ? &*hint : nullptr);
    // Comes before the binary check, so a hint passed over is reported for refused files too.
    if (hint && o.hint != HintVerdict::Taken) hints->PassedOver(path, *hint, o.hint);
    if (o.nulBytes) return KC_DATA;  // refused as binary
    if (IsTextKind(o.kind)) doc->SetKind(o.kind, reporter);
    return o.kind;
  } catch (const std::bad_alloc&) {
    doc.reset();
    ReportOutOfMemory(reporter, path);
    return std::nullopt;
  }
}

}  // namespace tarnwick
