// Replace: the progress dialog on the editor's thread and the one worker
// thread that runs the job behind it. The worker owns the job; the dialog
// only shows what the worker sets and raises the cancel flag; windows are
// created and destroyed by the editor's thread alone.
#include <windows.h>
#include <commctrl.h>
#include <process.h>

#include <cwchar>
#include <string>
#include <string_view>

#include "document/text_file.h"
#include "host/win32/host_module.h"
#include "job/job_loop.h"
#include "platform/utf.h"

namespace tarnwick::host {
namespace {

// The controls of dialog 101 that the run writes.
constexpr int kProgressBar = 1001;
constexpr int kFileInHand = 1002;

int CounterControl(Counter counter) {
  switch (counter) {
    case Counter::ProcessedLines: return 1003;
    case Counter::ProcessedFiles: return 1004;
    case Counter::SkippedLines: return 1005;
    case Counter::SkippedFiles: return 1006;
  }
  return 0;
}

// The worker reaches the dialog only through these calls, which the system
// carries out on the dialog's thread and waits for.
void SetControlText(int id, std::u16string_view text) {
  HWND dialog = TheModule().platform.ProgressDialog();
  if (dialog == nullptr) return;
  SetDlgItemTextW(dialog, id, ToWide(text).c_str());
}

void SendToBar(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND dialog = TheModule().platform.ProgressDialog();
  if (dialog == nullptr) return;
  SendMessageW(GetDlgItem(dialog, kProgressBar), message, wParam, lParam);
}

struct WorkerStart {
  ReplaceJob* job;
  std::u16string_view text;
};

unsigned __stdcall WorkerMain(void* argument) {
  const auto* start = static_cast<const WorkerStart*>(argument);
  try {
    ReplaceWorker(*start->job, start->text);
  } catch (...) {
    // Nothing may escape the thread; the dialog is closed below all the same,
    // and the run it was prepared for is over.
    start->job->currentFile.reset();
    start->job->messageLog.reset();
    start->job->prepared = false;
  }
  // ReplaceWorker closes the display as its last step; this only makes sure
  // that Replace's loop ends even if it could not get that far.
  CloseProgressDialog();
  return 0;
}

void Serve(HWND dialog, MSG& message) {
  if (dialog == nullptr || !IsDialogMessageW(dialog, &message)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// After the message loop was left early (WM_QUIT, or an error from
// GetMessageW) the worker still uses the editor's text and reaches the
// dialog through this thread. It is asked to stop and served until it has
// ended, so that Replace never returns under it. A WM_QUIT met meanwhile
// is remembered like the first.
void ServeUntilWorkerEnds(HANDLE worker, bool& quitSeen, WPARAM& quitCode) {
  for (;;) {
    const DWORD woken = MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0) return;
    if (woken == WAIT_FAILED) {
      WaitForSingleObject(worker, INFINITE);
      return;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quitSeen = true;
        quitCode = message.wParam;
        continue;
      }
      Serve(TheModule().platform.ProgressDialog(), message);
    }
  }
}

}  // namespace

bool RegisterProgressBar() {
  Module& module = TheModule();
  if (module.progressBarRegistered) return true;
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  static_assert(sizeof(INITCOMMONCONTROLSEX) == 8);
  if (InitCommonControlsEx(&controls)) {
    module.progressBarRegistered = true;
    return true;
  }
  MessageBoxW(nullptr, L"プログレスダイアログが初期化できませんでした。", AsWide(kCaption), MB_ICONERROR);
  return false;
}

INT_PTR CALLBACK ProgressDialogProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message != WM_COMMAND) return FALSE;
  // The Cancel button, or Esc through IsDialogMessageW. A second press finds
  // the flag already set and changes nothing.
  if (LOWORD(wParam) == IDCANCEL) RequestCancel(TheModule().job);
  return TRUE;
}

void CloseProgressDialog() {
  HWND dialog = TheModule().platform.TakeProgressDialog();
  if (dialog == nullptr) return;
  ShowWindow(dialog, SW_HIDE);
  // The editor's thread may be waiting in GetMessageW, which would notice
  // the cleared handle only with its next message: give it one now. The
  // window still exists, since only that thread destroys it.
  PostMessageW(dialog, WM_NULL, 0, 0);
}

void HostPlatform::ShowFileInHand(std::u16string_view name) { SetControlText(kFileInHand, name); }

void HostPlatform::ShowCounter(Counter counter, std::uint32_t value) {
  // As "%d" formats it.
  SetControlText(CounterControl(counter), Decimal(static_cast<std::int32_t>(value)));
}

// The bar's range is 16-bit (PBM_SETRANGE); the run keeps to it.
void HostPlatform::SetProgressRange(std::uint32_t upper) {
  SendToBar(PBM_SETRANGE, 0, MAKELPARAM(0, upper));
  SendToBar(PBM_SETSTEP, 1, 0);
}

void HostPlatform::StepProgress() { SendToBar(PBM_STEPIT, 0, 0); }

void HostPlatform::SetProgressPosition(std::uint32_t position) { SendToBar(PBM_SETPOS, position, 0); }

void HostPlatform::CloseProgress() { CloseProgressDialog(); }

}  // namespace tarnwick::host

// Both filters have one shape, Setup's; Replace always gives 0 (a null
// handle, which reads as 0 at any width). It returns only once the worker
// has ended, so that the editor's text outlives every use of it.
extern "C" HGLOBAL Replace(HWND window, wchar_t* text) {
  using namespace tarnwick;
  host::Module& module = host::TheModule();
  ReplaceJob& job = module.job;
  std::wstring runMessage;

  job.cancelRequested.store(0);
  job.dontAskAgain = false;
  job.lastAnswer = ConfirmAnswer::None;

  // Without its bar's class the dialog cannot be made, and the run ends
  // below as when it cannot be created.
  host::RegisterProgressBar();
  HWND dialog = CreateDialogParamW(module.instance, MAKEINTRESOURCEW(host::kProgressDialogTemplate),
                                   window, host::ProgressDialogProc, 0);
  if (dialog == nullptr) return nullptr;
  module.platform.SetProgressDialog(dialog);
  ShowWindow(dialog, SW_SHOW);

  host::WorkerStart start{
      &job, text != nullptr ? std::u16string_view(AsUtf16(text), std::wcslen(text))
                            : std::u16string_view()};
  const std::uintptr_t started =
      _beginthreadex(nullptr, 0, host::WorkerMain, &start, 0, nullptr);
  if (started == 0) {
    ShowWindow(dialog, SW_HIDE);
    DestroyWindow(dialog);
    module.platform.SetProgressDialog(nullptr);
    runMessage = L"置換用のスレッドが生成できませんでした。";
  } else {
    HANDLE worker = reinterpret_cast<HANDLE>(started);
    bool quitSeen = false;
    WPARAM quitCode = 0;
    bool loopBroken = false;
    for (HWND current; (current = module.platform.ProgressDialog()) != nullptr;) {
      MSG message;
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0 || got == -1) {
        if (got == 0) {
          quitSeen = true;
          quitCode = message.wParam;
        }
        loopBroken = true;
        break;
      }
      host::Serve(current, message);
    }
    if (loopBroken) RequestCancel(job);
    // After a normal end the worker has closed the display and is only
    // returning; the next Setup must not find it still inside the job.
    host::ServeUntilWorkerEnds(worker, quitSeen, quitCode);
    CloseHandle(worker);
    DestroyWindow(dialog);
    // The WM_QUIT taken from the queue was meant for the editor's own loop.
    if (quitSeen) PostQuitMessage(static_cast<int>(quitCode));
  }

  if (!runMessage.empty()) MessageBoxW(window, runMessage.c_str(), AsWide(kCaption), MB_ICONERROR);
  return nullptr;
}
