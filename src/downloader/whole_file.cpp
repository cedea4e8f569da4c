#include "downloader/whole_file.hpp"

#include "platform/path_text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <system_error>

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;

// Below this the vault's file system counts as full: ffmpeg and yt-dlp write in pieces of up to a
// few hundred kilobytes, and the one that did not fit failed.
constexpr std::uintmax_t nearly_no_room = 1024 * 1024;

// ffprobe writes its counts as decimal texts; absent or unreadable: none.
std::optional<long long> count_of(const nlohmann::json& stream, const char* key) {
  const auto it = stream.find(key);
  if (it == stream.end() || !it->is_string()) return std::nullopt;
  try {
    std::size_t used = 0;
    const std::string& text = it->get_ref<const std::string&>();
    const long long value = std::stoll(text, &used);
    return used == text.size() ? std::optional<long long>(value) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string stream_word(const std::string& codec_type) { return codec_type == "video" ? "picture" : codec_type; }

}  // namespace

FilePromise promise_of(bool is_audio, bool merged) {
  if (is_audio) return {.video = false, .audio = true};
  return {.video = true, .audio = merged};
}

std::optional<fs::path> ffprobe_beside(const fs::path& ffmpeg) {
  const fs::path probe = ffmpeg.parent_path() / (fs::path("ffprobe") += ffmpeg.extension());
  std::error_code ec;
  if (!fs::is_regular_file(probe, ec)) return std::nullopt;
  return probe;
}

std::vector<std::string> probe_arguments(const fs::path& file) {
  // "file:" keeps a name that begins with "-" or holds ":" from being read as an option or a
  // protocol.
  return {"-v", "error", "-count_packets", "-show_entries",
          "stream=codec_type,nb_frames,nb_read_packets", "-of", "json",
          "file:" + platform::path_to_text(file)};
}

std::optional<std::string> fault_in_probe(std::string_view report, const FilePromise& promise) {
  const auto probe = nlohmann::json::parse(report, nullptr, /*allow_exceptions=*/false);
  if (!probe.is_object() || !probe.contains("streams") || !probe["streams"].is_array()) {
    return "ffprobe found no streams in it";
  }
  bool video = false;
  bool audio = false;
  for (const auto& stream : probe["streams"]) {
    if (!stream.is_object()) continue;
    const std::string type = stream.value("codec_type", "");
    video |= type == "video";
    audio |= type == "audio";
    // The index lists every packet; reading fewer means the file ends before its data does.
    const auto listed = count_of(stream, "nb_frames");
    const auto read = count_of(stream, "nb_read_packets");
    if (listed && read && *read < *listed) {
      return "its " + stream_word(type) + " stream ends after " + std::to_string(*read) + " of " +
             std::to_string(*listed) + " packets";
    }
  }
  if (promise.video && !video) return "it has no picture";
  if (promise.audio && !audio) return "it has no sound";
  return std::nullopt;
}

std::string not_whole_text(std::string_view fault) {
  return "The downloaded file is not whole (" + std::string(fault) + "); nothing was put in the vault";
}

std::string disk_full_text(std::string_view vault) {
  return "The vault's disk is full: " + std::string(vault) +
         " has no room left for the download; nothing was put in the vault";
}

bool disk_ran_full(const fs::path& working_folder, std::string_view error_output) {
  if (error_output.find("No space left on device") != std::string_view::npos) return true;
  std::error_code ec;
  const fs::space_info space = fs::space(working_folder, ec);
  return !ec && space.available < nearly_no_room;
}

}  // namespace clw::downloader
