#include "downloader/whole_file.hpp"

#include "platform/path_text.hpp"
#include "platform/utf8.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <system_error>

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;

// Below this the vault's file system counts as nearly full: ffmpeg and yt-dlp write in pieces of up
// to a few hundred kilobytes, and one that did not fit may have failed.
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

std::string format_name(const nlohmann::json& probe) {
  const auto format = probe.find("format");
  if (format == probe.end() || !format->is_object()) return "";
  return format->value("format_name", "");
}

// The first error that the format's reader wrote, without its "[name @ 0x...] " context; none
// when it wrote none. Lines of decoders and parsers have contexts of their own names.
std::optional<std::string> reader_error(std::string_view errors, const std::string& format) {
  if (format.empty()) return std::nullopt;
  const std::string context = "[" + format + " @ ";
  while (!errors.empty()) {
    const std::size_t end = errors.find('\n');
    const std::string_view line = errors.substr(0, end);
    errors = end == std::string_view::npos ? std::string_view() : errors.substr(end + 1);
    const std::size_t close = line.find("] ");
    if (line.starts_with(context) && close != std::string_view::npos) {
      return std::string(utf8::trim(line.substr(close + 2)));
    }
  }
  return std::nullopt;
}

// The texts with which the system, Python and ffmpeg report a write that found no room: POSIX and
// the C runtime on Windows (ENOSPC), and Windows itself (ERROR_DISK_FULL).
bool says_no_room(std::string_view failure) {
  return failure.find("No space left on device") != std::string_view::npos ||
         failure.find("There is not enough space on the disk") != std::string_view::npos;
}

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
  // protocol. Formats without edit lists take the option without a word.
  return {"-v", "error", "-ignore_editlist", "1", "-count_packets", "-show_entries",
          "stream=codec_type,nb_frames,nb_read_packets:format=format_name", "-of", "json",
          "file:" + platform::path_to_text(file)};
}

std::optional<std::string> fault_in_probe(std::string_view report, std::string_view errors,
                                          const FilePromise& promise) {
  const auto probe = nlohmann::json::parse(report, nullptr, /*allow_exceptions=*/false);
  if (!probe.is_object() || !probe.contains("streams") || !probe["streams"].is_array()) {
    return "ffprobe found no streams in it";
  }
  if (const auto broken = reader_error(errors, format_name(probe))) return "reading it stops: " + *broken;
  bool video = false;
  bool audio = false;
  for (const auto& stream : probe["streams"]) {
    if (!stream.is_object()) continue;
    const std::string type = stream.value("codec_type", "");
    video |= type == "video";
    audio |= type == "audio";
    // Subtitles and data are extras: they never fail a download.
    if (type != "video" && type != "audio") continue;
    // The index lists every packet; reading fewer means the file ends before its data does (a cut
    // at a packet's edge, which the reader does not remark).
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

std::string failure_text(std::string failure, bool may_be_disk, std::string_view vault,
                         std::optional<std::uintmax_t> room_left) {
  if (says_no_room(failure)) return disk_full_text(vault);
  if (!may_be_disk || !room_left || *room_left >= nearly_no_room) return failure;
  return "The vault's disk is full or nearly so: " + std::string(vault) +
         " has less than 1 MiB left, which may be why the download failed; nothing was put in the vault\n" +
         failure;
}

bool may_be_disk_in(std::string_view error_output) {
  // yt-dlp passes on only ffmpeg's last line, "Conversion failed!", not the reason before it.
  return utf8::trim(error_output).empty() || error_output.find("Postprocessing:") != std::string_view::npos;
}

std::optional<std::uintmax_t> room_left(const fs::path& folder) {
  std::error_code ec;
  const fs::space_info space = fs::space(folder, ec);
  return ec ? std::nullopt : std::optional<std::uintmax_t>(space.available);
}

}  // namespace clw::downloader
