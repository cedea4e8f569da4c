// Which file a finished download produced, and putting it into the vault. The download's file is
// the one its output named (destination, merge or extraction target), or else the newest file of
// the format's extension that yt-dlp left in the working folder; never a folder, a link, or a
// file that someone else made. It moves into the vault under its own name, and never over an
// entry already there: a file of that name in the vault is the download (yt-dlp's own rule for
// a video downloaded before), anything else of that name is a failure.
#pragma once

#include <filesystem>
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

// Finds the download's file in `working_folder` (above) and moves it into `vault`.
Delivery deliver_final_file(std::string_view announced_path, const std::filesystem::path& working_folder,
                            std::string_view vault, std::string_view extension);

}  // namespace clw::downloader
