// How a folder, and the names yt-dlp may give files in it, fit its output template on this
// platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace clw::platform {

// The folder text that goes in front of "/%(title)s.%(ext)s" in yt-dlp's output template.
// Every "%" is written "%%", so that yt-dlp takes the folder's name literally. Windows also writes
// back slashes as forward slashes; on POSIX a back slash is an ordinary file-name character.
std::string output_template_folder(std::string_view output_dir);

// The longest file name, in bytes of UTF-8, that fits in `folder`. Linux file systems take 255
// bytes per name. Windows takes 255 UTF-16 units per name and 259 for the whole path, since yt-dlp
// does not use the long-path form; a UTF-8 byte count is never below the UTF-16 count, so a bound
// in bytes holds there too. 0 when the folder itself leaves no room.
std::size_t longest_file_name(std::string_view folder);

}  // namespace clw::platform
