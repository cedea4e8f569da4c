// The default vault folder: where downloads go until the user picks another folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace clw::lib {

// The user's Downloads folder joined with "Clipwarden"; absent when the system names no
// Downloads folder. Computed on every call; the folder is neither created nor checked.
std::optional<std::filesystem::path> default_vault_folder();

// The default vault folder as text, or the relative path "downloads" when there is none.
std::string default_download_dir();

}  // namespace clw::lib
