// How the vault folder is written into yt-dlp's output template on this platform.
#pragma once

#include <string>
#include <string_view>

namespace clw::platform {

// The folder text that goes in front of "/%(title)s.%(ext)s" in yt-dlp's output template.
// Every "%" is written "%%", so that yt-dlp takes the folder's name literally. Windows also writes
// back slashes as forward slashes; on POSIX a back slash is an ordinary file-name character.
std::string output_template_folder(std::string_view output_dir);

}  // namespace clw::platform
