// GtkFileChooserNative in folder mode: the desktop portal's dialog where there is one, GTK's own
// dialog otherwise. Non-modal and without a parent, so the program's window stays usable.
#include "platform/folder_picker.hpp"

#include "platform/glib_handles_posix.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace clw::platform {
namespace {

using OnClosed = std::move_only_function<void(FolderChoice)>;

FolderChoice chosen_folder(GtkFileChooser* chooser) {
  glib::Object<GFile> folder(gtk_file_chooser_get_file(chooser));
  if (!folder) return std::nullopt;
  glib::String path(g_file_get_path(folder.get()));
  if (!path) return std::nullopt;  // a location without a local path cannot be a vault
  return std::filesystem::path(path.get());
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OnClosed> on_closed(static_cast<OnClosed*>(data));
  FolderChoice choice = response == GTK_RESPONSE_ACCEPT ? chosen_folder(GTK_FILE_CHOOSER(dialog)) : std::nullopt;
  g_object_unref(dialog);  // the reference taken when the dialog was made; the signal holds its own
  (*on_closed)(std::move(choice));
}

}  // namespace

void show_folder_picker(const std::string& title, OnClosed on_closed) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new OnClosed(std::move(on_closed)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace clw::platform
