// Whether a finished download's file is whole: ffprobe reads all of it once, at the end. The file
// must hold the streams its format promises, reading it must not break off, and its picture and
// sound must give every packet their index lists. A file cut short (a full disk under ffmpeg, a
// server that ended early) fails here instead of reaching the vault as a VICTORY that no player
// can open. What players take in their stride does not fail: packets an edit list leaves out (a
// cut made by stream copy), a subtitle track's closing empty sample, a damaged frame.
#pragma once

#include <cstdint>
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

// ffprobe's arguments: quiet but for errors, every packet counted (those that edit lists leave
// out too, as the index lists them), the report as JSON with the name of the format read.
std::vector<std::string> probe_arguments(const std::filesystem::path& file);

// What is wrong with the file by ffprobe's JSON report and the error output it wrote while
// reading; none when it is whole. Only the reader of the format speaks for the file: what a
// decoder or parser says of a damaged frame, players get over.
std::optional<std::string> fault_in_probe(std::string_view report, std::string_view errors,
                                          const FilePromise& promise);

// The failure text of a file that is not whole, from the fault.
std::string not_whole_text(std::string_view fault);

// The failure text when the vault's file system ran out of room.
std::string disk_full_text(std::string_view vault);

// The text of a failure as the user can act on it, knowing the room left in the vault's file
// system (none when unknown): a failure that says it ran out of room is a full disk; one that a
// full disk may cause without saying so (`may_be_disk`: ffmpeg failing, a file that ends early)
// names the disk beside its own text when the vault has next to nothing left; any other keeps
// its own text, whatever the room.
std::string failure_text(std::string failure, bool may_be_disk, std::string_view vault,
                         std::optional<std::uintmax_t> room_left);

// Whether yt-dlp's error output tells of a failure that a full disk may cause without saying so:
// an ffmpeg step that failed, or no reason at all.
bool may_be_disk_in(std::string_view error_output);

// The room left in the file system that holds `folder`; none when it cannot be read.
std::optional<std::uintmax_t> room_left(const std::filesystem::path& folder);

}  // namespace clw::downloader
