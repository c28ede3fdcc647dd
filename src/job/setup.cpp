// Preparing a run.
#include "job/setup.h"

#include "document/text_file.h"
#include "platform/iconv_binding.h"

namespace tarnwick {
namespace {

// Loads the conversion library from the module directory unless it is
// loaded already.
bool LoadConversionLibrary(ReplaceJob& job) {
  if (LoadIconvLibrary(job.moduleDirectory)) return true;
  AppendMessage(job, u"◆ライブラリの初期化に失敗しました。");
  return false;
}

}  // namespace

SetupResult SetupJob(ReplaceJob& job, const char16_t* base) {
  job.prepared = false;
  job.systemErrorText.clear();
  job.processedLines = 0;
  job.currentFile.reset();
  job.linesInHand.clear();
  job.linesSaved.clear();
  job.resultText = nullptr;
  job.startTick = job.platform.TickCount();

  // A log left by a Setup that no Replace consumed goes, with its messages.
  const std::u16string logPath = LogFilePath(job);
  job.messageLog = std::make_unique<TextFile>(logPath, nullptr, 0);
  job.messageLog->setKind(KC_UTF16LE);
  job.messageLog->setBom(0xFF, 0xFE, 0x00);

  if (job.logWriting == LogWriting::ClearedThenOnYes && job.platform.Exists(logPath) &&
      !job.platform.RemoveFile(logPath)) {
    CaptureSystemError(job);
    std::u16string text = u"ログファイルが削除できませんでした\n手動で削除を試みてみてください。\n\n";
    text += logPath;
    text += u"\n";
    text += job.systemErrorText;
    job.systemErrorText.clear();
    job.platform.ShowBox(BoxOwner::Host, text, kCaption, BoxStyle::Warning);
    return SetupResult::Failed;
  }
  if (base == nullptr) {
    AppendMessage(job, u"◆ベースディレクトリの指定が不正（NULL）です。");
    return SetupResult::Failed;
  }
  const std::u16string_view given(base);
  if (given.empty()) {
    job.platform.ShowBox(BoxOwner::Host,
                         u"マクロから起動してください。\nメニューから起動しても何も行いません。",
                         kCaption, BoxStyle::Information);
    return SetupResult::Failed;
  }
  if (!job.platform.IsDirectory(given)) {
    AppendMessage(job, u"◆指定されたベースディレクトリはディレクトリではありません。\n" + std::u16string(given));
    return SetupResult::Failed;
  }
  // The editor's buffer holds 260 units; a longer directory would be cut
  // into another one, so it is refused instead.
  if (job.pathStyle == PathStyle::Windows && given.size() > kBaseDirectoryCapacity - 1) {
    AppendMessage(job, u"◆ベースディレクトリが長すぎます。\n" + std::u16string(given));
    return SetupResult::Failed;
  }
  job.baseDirectory.assign(given);

  if (!LoadConversionLibrary(job)) return SetupResult::Failed;
  job.prepared = true;
  return SetupResult::Ready;
}

}  // namespace tarnwick
