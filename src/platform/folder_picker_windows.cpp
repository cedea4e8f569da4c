// The folder picker on Windows: the common item dialog (IFileOpenDialog) in folder mode. It has
// no owner window and is modal only to itself, so it runs on a thread of its own with its own COM
// apartment; the program's window stays usable. The answer goes back to the window's thread
// through a message-only window made there, so `on_closed` runs inside that thread's loop.
#include <shobjidl.h>

#include <memory>
#include <thread>

#include "platform/com_windows.hpp"
#include "platform/folder_picker.hpp"
#include "platform/wide_text_windows.hpp"

namespace clw::platform {
namespace {

// Releases a COM interface at the end of its scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (pointer_) pointer_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return pointer_; }
  T** out() { return &pointer_; }
  void** out_void() { return reinterpret_cast<void**>(&pointer_); }

 private:
  T* pointer_ = nullptr;
};

using OnClosed = std::move_only_function<void(FolderChoice)>;

constexpr UINT dialog_closed_message = WM_APP + 1;
constexpr wchar_t receiver_class[] = L"ClipwardenFolderPickerAnswers";

struct ClosedDialog {
  OnClosed on_closed;
  FolderChoice choice;
};

LRESULT CALLBACK receive_answer(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != dialog_closed_message) return DefWindowProcW(window, message, wparam, lparam);
  const std::unique_ptr<ClosedDialog> closed(reinterpret_cast<ClosedDialog*>(lparam));
  closed->on_closed(std::move(closed->choice));
  return 0;
}

// The calling thread's message-only window for answers, made on its first call; null when it
// cannot be made.
HWND answer_receiver() {
  thread_local HWND receiver = nullptr;
  if (receiver) return receiver;
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = receive_answer;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = receiver_class;
    return RegisterClassExW(&window_class) != 0;
  }();
  if (!registered) return nullptr;
  receiver = CreateWindowExW(0, receiver_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  return receiver;
}

// Shows the dialog and waits for it to close; nothing when the user cancelled, closed it, or
// the dialog could not be shown.
FolderChoice run_dialog(const std::wstring& title) {
  const windows::ComApartment apartment;
  if (!apartment.ok()) return std::nullopt;
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, dialog.out_void()))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options)) ||
      FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS)) ||
      FAILED(dialog->SetTitle(title.c_str())) || dialog->Show(nullptr) != S_OK) {
    return std::nullopt;
  }
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.out()))) return std::nullopt;
  wchar_t* path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
  std::filesystem::path chosen(path);
  CoTaskMemFree(path);
  return chosen;
}

}  // namespace

void show_folder_picker(const std::string& title, OnClosed on_closed) {
  const HWND receiver = answer_receiver();
  if (!receiver) return on_closed(std::nullopt);  // nowhere to answer: as if cancelled
  auto* closed = new ClosedDialog{std::move(on_closed), std::nullopt};
  try {
    std::thread([receiver, closed, wide_title = windows::widen(title)] {
      closed->choice = run_dialog(wide_title);
      if (!PostMessageW(receiver, dialog_closed_message, 0, reinterpret_cast<LPARAM>(closed))) {
        delete closed;  // the window's thread has gone, and its loop with it
      }
    }).detach();
  } catch (const std::system_error&) {
    const std::unique_ptr<ClosedDialog> owned(closed);  // no thread for the dialog
    owned->on_closed(std::nullopt);
  }
}

}  // namespace clw::platform
