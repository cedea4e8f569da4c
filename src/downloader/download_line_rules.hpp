// Reads yt-dlp's output lines during a download: which file it writes, and which lines become
// "downloading" and "merging" events.
#pragma once

#include "downloader/pcre2_pattern.hpp"
#include "downloader/progress_payload.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace clw::downloader {

// The last component of a path, with "/" and "\" both separating components; the whole text
// when there is none (empty, a bare root or drive, or ending in "..").
std::string_view file_name_of_path(std::string_view path);

// A percent text as yt-dlp prints it: ASCII digits with at most one decimal point and at least
// one digit; anything else reads as 0.
double read_percent(std::string_view text);

// The line rules of one download. Both patterns are compiled when it is made.
class DownloadLineInterpreter {
 public:
  DownloadLineInterpreter();

  // Applies the file-tracking rules and then the event rules to one line of standard output
  // (valid UTF-8, without its line end). The event to send, if any.
  std::optional<DownloadProgressPayload> interpret(std::string_view line);

  const std::string& tracked_file_path() const { return tracked_file_path_; }
  const std::string& tracked_filename() const { return tracked_filename_; }
  // yt-dlp announced a merge of separate streams: the file holds a picture and a sound.
  bool merged() const { return merged_; }

 private:
  void track_file(std::string_view t);
  std::optional<DownloadProgressPayload> event_for(std::string_view t);

  Pcre2Pattern progress_template_pattern_;
  Pcre2Pattern download_line_pattern_;
  std::string tracked_file_path_;
  std::string tracked_filename_;
  bool merged_ = false;
};

}  // namespace clw::downloader
