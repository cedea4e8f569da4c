// GtkFileChooserNative in folder mode: the desktop portal's dialog where there is one, GTK's own
// dialog otherwise. Non-modal and without a parent, so the program's window stays usable.
#include "platform/folder_picker.hpp"

#include "platform/glib_handles_posix.hpp"

#include <gtk/gtk.h>

namespace clw::platform {
namespace {

struct PendingPick {
  std::string title;
  std::function<void(FolderChoice)> on_closed;
};

FolderChoice chosen_folder(GtkFileChooser* chooser) {
  glib::Object<GFile> folder(gtk_file_chooser_get_file(chooser));
  if (!folder) return std::nullopt;
  glib::String path(g_file_get_path(folder.get()));
  if (!path) return std::nullopt;  // a location without a local path cannot be a vault
  return std::filesystem::path(path.get());
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingPick> pick(static_cast<PendingPick*>(data));
  FolderChoice choice = response == GTK_RESPONSE_ACCEPT ? chosen_folder(GTK_FILE_CHOOSER(dialog)) : std::nullopt;
  g_object_unref(dialog);  // the reference taken when the dialog was made; the signal holds its own
  pick->on_closed(std::move(choice));
}

gboolean show_on_window_thread(gpointer data) {
  auto* pick = static_cast<PendingPick*>(data);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(pick->title.c_str(), nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pick);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

void show_folder_picker(std::string title, std::function<void(FolderChoice)> on_closed) {
  auto* pick = new PendingPick{std::move(title), std::move(on_closed)};
  // A source on the default main context runs on the thread that iterates it: GTK's. (Not
  // g_main_context_invoke: it runs the function right here when that context is momentarily free.)
  g_idle_add_full(G_PRIORITY_DEFAULT, show_on_window_thread, pick, nullptr);
}

}  // namespace clw::platform
