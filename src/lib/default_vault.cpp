#include "lib/default_vault.hpp"

#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"

namespace clw::lib {

std::optional<std::filesystem::path> default_vault_folder() {
  auto downloads = platform::user_downloads_folder();
  if (!downloads) return std::nullopt;
  // Joining adds a separator only when the folder does not already end with one.
  return *downloads / "Clipwarden";
}

std::string default_download_dir() {
  const auto folder = default_vault_folder();
  return folder ? platform::path_to_text(*folder) : std::string("downloads");
}

}  // namespace clw::lib
