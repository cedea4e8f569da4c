// GIO's default handler for the target's URI. GIO starts the application through its launch
// helper in a process that is detached from ours, so there is nothing to wait for or reap.
#include "platform/default_opener.hpp"

#include "platform/glib_handles_posix.hpp"

namespace clw::platform {

std::expected<void, std::string> open_with_default_application(const std::filesystem::path& target) {
  // GFile makes a relative path absolute against the working folder, as the shell would.
  glib::Object<GFile> file(g_file_new_for_path(target.c_str()));
  glib::String uri(g_file_get_uri(file.get()));
  glib::ErrorSlot error;
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, error.out()))
    return std::unexpected(glib::message_of(error.take().get()));
  return {};
}

}  // namespace clw::platform
