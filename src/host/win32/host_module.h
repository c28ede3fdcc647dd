// What the plug-in's host code shares between its parts: the module's own
// state (instance, the one job, the platform that carries out its user
// interface) and the two dialogs with their procedures.
#pragma once

#include <windows.h>

#include "job/replace_job.h"
#include "platform/win32/win32_platform.h"

namespace tarnwick::host {

inline constexpr int kProgressDialogTemplate = 101;
inline constexpr int kConfirmDialogTemplate = 102;

// The Win32 platform with the two dialogs of this module behind it.
class HostPlatform final : public Win32Platform {
 public:
  void ShowFileInHand(std::u16string_view name) override;
  void ShowCounter(Counter counter, std::uint32_t value) override;
  void SetProgressRange(std::uint32_t upper) override;
  void StepProgress() override;
  void SetProgressPosition(std::uint32_t position) override;
  void CloseProgress() override;
  void Confirm(ConfirmExchange& exchange) override;
};

// Set when the module is loaded and kept until it is unloaded.
struct Module {
  HINSTANCE instance = nullptr;
  // The progress bar's window class, registered by the first Replace (the
  // loader lock forbids it at load); touched only by the editor's thread.
  bool progressBarRegistered = false;
  HostPlatform platform;
  ReplaceJob job{platform};
};
Module& TheModule();

// Registers the progress bar's window class once; a failure is shown to the
// user ("プログレスダイアログが初期化できませんでした。") and tried again next time.
bool RegisterProgressBar();

// The progress dialog (host's thread) and its end (worker thread).
INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void CloseProgressDialog();

// The long-line confirmation, modal on the worker thread.
void ConfirmDialog(ConfirmExchange& exchange);
INT_PTR CALLBACK ConfirmDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace tarnwick::host
