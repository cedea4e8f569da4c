// The file manager on a freedesktop desktop: the default application for folders
// (inode/directory) opens a folder; org.freedesktop.FileManager1.ShowItems on the session bus
// shows a file selected.
#include "platform/file_manager.hpp"

#include "platform/glib_handles_posix.hpp"
#include "platform/tool_stop.hpp"

#include <memory>

namespace clw::platform {
namespace {

// The window's loop waits while the file manager answers; a file manager that the bus has to
// start first answers within a few seconds, anything slower counts as no answer.
constexpr int show_items_timeout_ms = 5000;

glib::Object<GFile> file_for(const std::filesystem::path& path) {
  return glib::Object<GFile>(g_file_new_for_path(path.c_str()));
}

std::expected<void, std::string> launch_file_manager_on(GFile* folder) {
  glib::Object<GAppInfo> file_manager(g_app_info_get_default_for_type("inode/directory", FALSE));
  if (!file_manager) return std::unexpected(std::string("No application is registered as handling folders"));
  glib::String uri(g_file_get_uri(folder));
  GList uris = {uri.get(), nullptr, nullptr};
  glib::ErrorSlot error;
  if (!g_app_info_launch_uris(file_manager.get(), &uris, nullptr, error.out()))
    return std::unexpected(glib::message_of(error.take().get()));
  return {};
}

// A connection of our own rather than GIO's shared one: that one ends the whole process when
// the bus goes away.
glib::Object<GDBusConnection> connect_to_session_bus(GCancellable* cancellable) {
  glib::String address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, nullptr));
  if (!address) return nullptr;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return glib::Object<GDBusConnection>(
      g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, cancellable, nullptr));
}

// True when a file manager on the session bus took the request to show `file` selected.
bool file_manager_showed(GFile* file, GCancellable* cancellable) {
  glib::Object<GDBusConnection> bus = connect_to_session_bus(cancellable);
  if (!bus) return false;
  glib::String uri(g_file_get_uri(file));
  const gchar* uris[] = {uri.get(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms,
      cancellable, nullptr);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder) {
  return launch_file_manager_on(file_for(folder).get());
}

// The program's exit stops a request still waiting on the file manager, as it stops a tool run:
// closing never waits on it, and no folder opens in its stead once the program has gone.
std::expected<void, std::string> show_file_in_file_manager(const std::filesystem::path& file) {
  glib::Object<GFile> item = file_for(file);
  const auto stopper = std::make_shared<ToolStopper>();
  const ToolRunRegistration registration(stopper);
  glib::Object<GCancellable> cancellable(g_cancellable_new());
  stopper->attach([request = cancellable.get()] { g_cancellable_cancel(request); });
  const bool shown = file_manager_showed(item.get(), cancellable.get());
  stopper->detach();
  if (shown) return {};
  if (stopper->stopped()) return std::unexpected(std::string("The program is ending"));
  glib::Object<GFile> parent(g_file_get_parent(item.get()));
  return launch_file_manager_on(parent ? parent.get() : item.get());
}

}  // namespace clw::platform
