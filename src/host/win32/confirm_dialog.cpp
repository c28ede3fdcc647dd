// The long-line confirmation: a modal dialog on the worker thread, owned by
// the progress dialog, showing the file, the line as it is and the text that
// would replace it (editable), and leaving the user's answer behind.
#include <windows.h>

#include <memory>
#include <new>
#include <string>

#include "host/win32/host_module.h"

namespace tarnwick::host {
namespace {

constexpr int kHeading = 1007;
constexpr int kPath = 1008;
constexpr int kCurrentText = 1009;
constexpr int kProposedText = 1010;
constexpr int kDoNotAskAgain = 1011;
// The answers: IDOK ("置換して継続"), these two, and IDCANCEL for Esc and
// the close box.
constexpr int kSkip = 1012;       // "置換せずに継続"
constexpr int kCancelAll = 1013;  // "すべてキャンセル"

void SetText(HWND dialog, int id, std::u16string_view text) {
  SetDlgItemTextW(dialog, id, ToWide(text).c_str());
}

// Reads field 1010 whole. GetDlgItemTextW cuts at the buffer's size and does
// not tell, so a read that fills all but the terminator's place may have
// been cut: the buffer doubles and the field is read again. Without memory
// for a buffer the answer carries no edited text, and the proposed text is
// what gets written.
void ReadEditedText(HWND dialog, ConfirmExchange& exchange) {
  exchange.editedText.reset();
  for (int capacity = 4096; capacity > 0 && capacity <= (1 << 28); capacity *= 2) {
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[capacity]);
    if (!buffer) return;
    buffer[0] = L'\0';
    const int read = GetDlgItemTextW(dialog, kProposedText, buffer.get(), capacity);
    if (read < capacity - 1) {
      exchange.editedText.emplace(AsUtf16(buffer.get()), static_cast<std::size_t>(read));
      return;
    }
    if (exchange.systemErrorText != nullptr) {
      *exchange.systemErrorText = TheModule().platform.LastErrorText();
    }
  }
}

ConfirmAnswer AnswerOf(int id) {
  switch (id) {
    case IDOK: return ConfirmAnswer::Replace;
    case kSkip: return ConfirmAnswer::Skip;
    case kCancelAll: return ConfirmAnswer::CancelAll;
    default: return ConfirmAnswer::Dismissed;
  }
}

void EndConfirmation(HWND dialog, ConfirmExchange& exchange, int id) {
  exchange.lastAnswer = AnswerOf(id);
  ShowWindow(dialog, SW_HIDE);
  EndDialog(dialog, id);
}

}  // namespace

// The exchange arrives as the dialog's parameter with WM_INITDIALOG and is
// kept in the dialog's own data, so that each dialog answers only to the
// caller that opened it. Messages before WM_INITDIALOG find none.
INT_PTR CALLBACK ConfirmDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  auto* exchange = reinterpret_cast<ConfirmExchange*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (exchange == nullptr) return FALSE;
  try {
    switch (message) {
      case WM_INITDIALOG:
        SetText(dialog, kHeading, exchange->heading);
        SetText(dialog, kPath, exchange->path);
        SetText(dialog, kCurrentText, exchange->currentText);
        SetText(dialog, kProposedText, exchange->proposedText);
        // Every confirmation starts with the box clear, whatever an earlier
        // one of the run was answered with.
        SendDlgItemMessageW(dialog, kDoNotAskAgain, BM_SETCHECK, BST_UNCHECKED, 0);
        return TRUE;
      case WM_COMMAND:
        switch (const int id = LOWORD(wParam)) {
          case IDOK:
            ReadEditedText(dialog, *exchange);
            [[fallthrough]];
          case kSkip:
          case kCancelAll:
            exchange->dontAskAgain =
                SendDlgItemMessageW(dialog, kDoNotAskAgain, BM_GETCHECK, 0, 0) == BST_CHECKED;
            [[fallthrough]];
          case IDCANCEL:
            // Esc and the close box leave the check box's choice unrecorded.
            EndConfirmation(dialog, *exchange, id);
            break;
          default:
            break;
        }
        return TRUE;
      default:
        return FALSE;
    }
  } catch (...) {
    // Out of memory while copying a text: end the dialog as if skipped.
    exchange->editedText.reset();
    EndConfirmation(dialog, *exchange, kSkip);
    return TRUE;
  }
}

void ConfirmDialog(ConfirmExchange& exchange) {
  Module& module = TheModule();
  DialogBoxParamW(module.instance, MAKEINTRESOURCEW(kConfirmDialogTemplate),
                  module.platform.ProgressDialog(), ConfirmDialogProc,
                  reinterpret_cast<LPARAM>(&exchange));
}

void HostPlatform::Confirm(ConfirmExchange& exchange) { ConfirmDialog(exchange); }

}  // namespace tarnwick::host
