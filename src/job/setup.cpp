// Preparing a run.
#include "job/setup.h"

#include "document/converter.h"
#include "document/text_file.h"

namespace tarnwick {

int SetupJob(ReplaceJob& job, std::uintptr_t ownerWindow, const char16_t* base) {
  job.prepared = false;
  job.ownerWindow = ownerWindow;
  job.systemErrorText.clear();
  job.processedLines = 0;
  job.currentFile.reset();
  job.startTick = job.platform.TickCount();

  // A log left by a Setup that no Replace consumed goes, with its messages.
  const std::u16string logPath = LogFilePath(job);
  job.messageLog = std::make_unique<TextFile>(job, logPath, nullptr, 0);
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
    job.platform.ShowBox(BoxOwner::Host, text, kCaption, box::kIconWarning);
    return kSetupFailed;
  }
  if (base == nullptr) {
    AppendMessage(job, u"◆ベースディレクトリの指定が不正（NULL）です。");
    return kSetupFailed;
  }
  const std::u16string_view given(base);
  if (given.empty()) {
    job.platform.ShowBox(BoxOwner::Host,
                         u"マクロから起動してください。\nメニューから起動しても何も行いません。",
                         kCaption, box::kIconInformation);
    return kSetupFailed;
  }
  if (!job.platform.IsDirectory(given)) {
    AppendMessage(job, u"◆指定されたベースディレクトリはディレクトリではありません。\n" + std::u16string(given));
    return kSetupFailed;
  }
  // The editor's buffer holds 260 units; a longer directory would be cut
  // into another one, so it is refused instead.
  if (job.pathStyle == PathStyle::Windows && given.size() > kBaseDirectoryCapacity - 1) {
    AppendMessage(job, u"◆ベースディレクトリが長すぎます。\n" + std::u16string(given));
    return kSetupFailed;
  }
  job.baseDirectory.assign(given);

  if (!LoadConversionLibrary(job)) return kSetupFailed;
  job.prepared = true;
  return 0;
}

}  // namespace tarnwick
