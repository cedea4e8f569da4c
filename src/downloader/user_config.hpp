// yt-dlp reads the user's own configuration files on every run: yt-dlp.conf or yt-dlp/config in
// $XDG_CONFIG_HOME or ~/.config, ~/yt-dlp.conf, ~/.yt-dlp/config, %APPDATA%\yt-dlp\config, one
// beside yt-dlp itself, one in its working folder and /etc/yt-dlp.conf. Options kept there for
// the command line ("-P" another folder, "-x", "--write-subs", "--embed-subs") would move, change
// or add to what the program's runs make, so every run the program makes (inspection, download,
// version, update) ends its options with this one. The environment's proxy variables still apply.
#pragma once

#include <string_view>

namespace clw::downloader {

inline constexpr std::string_view ignore_user_config = "--ignore-config";

}  // namespace clw::downloader
