// The folder picker on Windows: the common item dialog (IFileOpenDialog) in folder mode. It has
// no owner window, so it runs on a thread of its own with its own COM apartment and message
// loop; the program's window stays responsive, and each call gets a dialog and a thread.
#include "platform/folder_picker.hpp"

#include <shobjidl.h>

#include <thread>

#include "platform/com_windows.hpp"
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

void show_folder_picker(std::string title, std::function<void(FolderChoice)> on_closed) {
  try {
    std::thread([title = windows::widen(title), on_closed]() {
      on_closed(run_dialog(title));
    }).detach();
  } catch (const std::system_error&) {
    on_closed(std::nullopt);  // no thread for the dialog: as if it had been cancelled
  }
}

}  // namespace clw::platform
