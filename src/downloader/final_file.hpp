// Which file a finished download produced: the path yt-dlp named when something is there, else
// the newest plain file written in the output folder since shortly before the download started.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace clw::downloader {

// How far before the start a file may have been written and still count as the download's.
inline constexpr std::chrono::seconds final_file_slack{10};

struct FinalFile {
  std::optional<std::string> path;  // absent when nothing was found
  std::optional<std::string> name;  // set only when the folder scan chose the file
};

FinalFile settle_final_file(std::string_view tracked_file_path, std::string_view output_dir,
                            std::chrono::system_clock::time_point start_time);

}  // namespace clw::downloader
