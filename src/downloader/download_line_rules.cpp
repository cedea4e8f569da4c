/*
 * Turns each line of yt-dlp's output into at most one progress event while remembering which file
 * the download ends up in. A line is trimmed once, passes through the tracking rules, which may
 * change the stored path, name and merge flag, and then through the event rules, which read that
 * name back. That state builds up from line to line, so lines must arrive in the order printed and
 * one interpreter serves one download. Lines that match no rule yield no event.
 */
#include "downloader/download_line_rules.hpp"

#include "platform/utf8.hpp"

#include <charconv>

namespace clw::downloader {
namespace {

// Our own progress template: percent | speed | time left | total size | file name.
constexpr std::string_view progress_template_regex =
    R"(\[PROGRESS\]\s+([\d\.]+)%\s+\|\s+([^\s\|]+(?:\s+[^\s\|]+)?)\s+\|\s+([^\s\|]+)\s+\|\s+)"
    R"(([^\s\|]+(?:\s+[^\s\|]+)?)\s+\|\s+(.*))";
// yt-dlp's standard line: "[download]  45.3% of 10.00MiB at 1.00MiB/s ETA 00:05".
constexpr std::string_view download_line_regex =
    R"(\[download\]\s+([\d\.]+)%\s+of\s+([^\s]+)\s+at\s+([^\s]+)\s+ETA\s+([^\s]+))";

constexpr std::string_view merger_prefix = "[Merger] Merging formats into";
constexpr std::string_view extract_audio_prefix = "[ExtractAudio] Destination:";
constexpr std::string_view download_destination_prefix = "[download] Destination:";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// `what` must not be empty: an empty match would never move `pos` forward and the loop would not
// end.
std::string remove_all(std::string_view text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0;;) {
    const std::size_t found = text.find(what, pos);
    out.append(text.substr(pos, found - pos));
    if (found == std::string_view::npos) return out;
    pos = found + what.size();
  }
}

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// The path a tracking line names: the prefix removed wherever it occurs, then trimmed.
std::string path_after(std::string_view t, std::string_view prefix) {
  return std::string(utf8::trim(remove_all(t, prefix)));
}

// Speed and total are trimmed here; both callers pass `eta` already trimmed.
DownloadProgressPayload downloading(double percent, std::string_view speed, std::string_view eta,
                                    std::string_view total_bytes, const std::string& filename) {
  return DownloadProgressPayload::downloading(percent, std::string(utf8::trim(speed)),
                                              std::string(eta), std::string(utf8::trim(total_bytes)),
                                              filename);
}

}  // namespace

// The result is a view into `path`, so it lives no longer than the caller's text. "a/b/./" shrinks
// to "a/b" and gives "b"; "C:\" shrinks to "C:" and comes back whole.
std::string_view file_name_of_path(std::string_view path) {
  std::string_view rest = path;
  // Trailing separators and "." components do not name anything.
  for (;;) {
    while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
    // The dot must stand alone or follow a separator, so a name such as "clip." keeps its last
    // character.
    if (rest == "." || (rest.size() >= 2 && rest.back() == '.' && is_separator(rest[rest.size() - 2]))) {
      rest.remove_suffix(1);
      continue;
    }
    break;
  }
  std::size_t start = rest.size();
  while (start > 0 && !is_separator(rest[start - 1])) --start;
  const std::string_view last = rest.substr(start);
  const bool bare_drive = start == 0 && last.size() == 2 && last[1] == ':' &&
                          ((last[0] >= 'A' && last[0] <= 'Z') || (last[0] >= 'a' && last[0] <= 'z'));
  if (last.empty() || last == ".." || bare_drive) return path;
  return last;
}

double read_percent(std::string_view text) {
  std::size_t digits = 0, points = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return 0;
    }
  }
  // The patterns accept any run of digits and points, so "1.2.3" gets this far and reads as 0.
  if (digits == 0 || points > 1) return 0;
  // from_chars wants digits on both sides of the point, so "5." and ".5" are filled in.
  std::string normalised = "0" + std::string(text);
  if (normalised.back() == '.') normalised += '0';
  double value = 0;
  const auto [end, ec] =
      std::from_chars(normalised.data(), normalised.data() + normalised.size(), value);
  if (ec != std::errc() || end != normalised.data() + normalised.size()) return 0;
  return value;
}

DownloadLineInterpreter::DownloadLineInterpreter()
    : progress_template_pattern_(progress_template_regex),
      download_line_pattern_(download_line_regex) {}

std::optional<DownloadProgressPayload> DownloadLineInterpreter::interpret(std::string_view line) {
  const std::string_view t = utf8::trim(line);
  // Tracking comes first so that the event for a merger line already carries the merged file's
  // name.
  track_file(t);
  return event_for(t);
}

void DownloadLineInterpreter::track_file(std::string_view t) {
  if (t.starts_with(merger_prefix)) {
    // Spaces go before quotes, since `trim_quotes` stops at the first other character: `
    // "clip.mp4"` becomes `clip.mp4`.
    tracked_file_path_ = std::string(trim_quotes(path_after(t, merger_prefix)));
    tracked_filename_ = std::string(file_name_of_path(tracked_file_path_));
    merged_ = true;
  } else if (t.starts_with(extract_audio_prefix)) {
    tracked_file_path_ = path_after(t, extract_audio_prefix);
    tracked_filename_ = std::string(file_name_of_path(tracked_file_path_));
  } else if (t.starts_with(download_destination_prefix)) {
    const std::string path = path_after(t, download_destination_prefix);
    // A destination only fills gaps, so a second stream's file does not replace the first; merger
    // and audio lines overwrite. Path and name are tested apart because a progress line may have
    // set the name alone.
    if (tracked_file_path_.empty()) tracked_file_path_ = path;
    if (tracked_filename_.empty()) tracked_filename_ = std::string(file_name_of_path(path));
  }
}

std::optional<DownloadProgressPayload> DownloadLineInterpreter::event_for(std::string_view t) {
  if (const auto groups = progress_template_pattern_.search(t)) {
    // yt-dlp prints the whole path, inside the download's working folder; the page shows a name.
    const std::string_view name = file_name_of_path(utf8::trim((*groups)[5]));
    if (!name.empty() && tracked_filename_.empty()) tracked_filename_ = std::string(name);
    std::string_view eta = utf8::trim((*groups)[3]);
    if (eta == "NA") eta = "--:--";
    // Sends the tracked name, not this line's own, so the name shown stays the same when yt-dlp
    // moves on to another stream.
    return downloading(read_percent((*groups)[1]), (*groups)[2], eta, (*groups)[4],
                       tracked_filename_);
  }
  if (const auto groups = download_line_pattern_.search(t)) {
    // This form prints the size before the speed, hence group 3 ahead of group 2: "45.3% of
    // 10.00MiB at 1.00MiB/s" gives speed 1.00MiB/s and total 10.00MiB.
    return downloading(read_percent((*groups)[1]), (*groups)[3], utf8::trim((*groups)[4]),
                       (*groups)[2], tracked_filename_);
  }
  // The tag counts anywhere in the line, while tracking needs the full prefix at the start, so
  // this event can go out with the name unchanged or still empty.
  if (t.find("[Merger]") != std::string_view::npos ||
      t.find("[ExtractAudio]") != std::string_view::npos) {
    return DownloadProgressPayload::merging(tracked_filename_);
  }
  return std::nullopt;
}

}  // namespace clw::downloader
