// Which file a finished download produced, and putting it into the vault. The download's file is
// the one its output named (destination, merge or extraction target), or else the newest file of
// the format's extension that yt-dlp left in the working folder; never a folder, a link, or a
// file that someone else made. It moves into the vault under its own name, and never over an
// entry already there: when the name is taken (another video of that title, the same video in
// another quality, anything at all), it takes the next free one, "Title (2).mp4", "Title (3).mp4".
#pragma once

#include <filesystem>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace clw::downloader {

// The text of the "error" event when yt-dlp reported success but made nothing.
inline constexpr std::string_view no_file_left = "yt-dlp ended without an error but left no file in the vault";

struct FinalFile {
  std::string path;  // in the vault
  std::string name;
};

// The final file, or the text that says why there is none.
struct Delivery {
  std::optional<FinalFile> file;
  std::string failure;
};

// The download's file in `working_folder`: the plain file named like `announced_path` (the path
// its output named last), else the newest plain file with `extension`; none when neither is there.
std::optional<std::filesystem::path> produced_file(std::string_view announced_path,
                                                   const std::filesystem::path& working_folder,
                                                   std::string_view extension);

// The name the file `produced_name` takes in the vault as its `copy`th choice (1: its own name,
// 2: "<stem> (2)<extension>", ...): visible in the file manager, and cut at a character boundary
// (the stem, never the extension) to at most `longest_name` bytes.
std::string vault_file_name(std::string_view produced_name, int copy, std::size_t longest_name);

// Moves `produced` into `vault` under the first free name of vault_file_name. Each name is
// claimed by the move itself, which never replaces anything: no other download or program can
// take the same name in between.
Delivery deliver_final_file(const std::filesystem::path& produced, std::string_view vault,
                            std::size_t longest_name);

}  // namespace clw::downloader
