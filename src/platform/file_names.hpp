// The names a download's file may take in a folder on this platform: how long, and how they
// must begin to be seen.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace clw::platform {

// The longest file name, in bytes of UTF-8, that fits in `folder` (an existing folder). Linux:
// what the folder's file system takes (NAME_MAX as pathconf reports it: 143 on an encrypted home,
// less on some network shares), at most 255. Windows takes 255 UTF-16 units per name and 259 for
// the whole path, since yt-dlp does not use the long-path form; a UTF-8 byte count is never below
// the UTF-16 count, so a bound in bytes holds there too. 0 when the folder itself leaves no room.
std::size_t longest_file_name(const std::filesystem::path& folder);

// `name` as the user's file manager shows it. Linux hides a name that begins with ".", so a
// leading "." becomes the full-width "．", which looks the same and hides nothing. Windows shows
// every name: unchanged.
std::string visible_file_name(std::string_view name);

}  // namespace clw::platform
