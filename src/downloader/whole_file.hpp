// Whether a finished download's file is whole: ffprobe reads all of it once, at the end, and the
// file must hold the streams its format promises and every packet its own index lists. A file
// cut short (a full disk under ffmpeg, a server that ended early) fails here instead of
// reaching the vault as a VICTORY that no player can open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clw::downloader {

// What the chosen format promises of the file.
struct FilePromise {
  bool video = false;  // a picture stream
  bool audio = false;  // a sound stream
};

// A video download promises a picture, and a sound too when yt-dlp merged two streams; an audio
// download promises a sound.
FilePromise promise_of(bool is_audio, bool merged);

// ffprobe, where yt-dlp looks for it: beside ffmpeg, with ffmpeg's extension (".exe" on
// Windows). None when it is not there.
std::optional<std::filesystem::path> ffprobe_beside(const std::filesystem::path& ffmpeg);

// ffprobe's arguments: quiet but for errors, every packet counted, the report as JSON.
std::vector<std::string> probe_arguments(const std::filesystem::path& file);

// What is wrong with the file by ffprobe's JSON report; none when it is whole.
std::optional<std::string> fault_in_probe(std::string_view report, const FilePromise& promise);

// The failure text of a file that is not whole, from the fault.
std::string not_whole_text(std::string_view fault);

// The failure text when the vault's file system ran out of room, and whether that is what
// happened: the error output says so, or the vault has next to nothing left (measured while the
// download's working files still take their room).
std::string disk_full_text(std::string_view vault);
bool disk_ran_full(const std::filesystem::path& working_folder, std::string_view error_output);

}  // namespace clw::downloader
