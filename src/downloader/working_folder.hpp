// A download's own folder inside the vault. yt-dlp writes everything there (streams, parts,
// fragments, cover art, conversions), so the vault only ever receives the finished file, and a
// download that does not complete removes its folder and nothing else: no file of the user's,
// nor one that another program or download wrote, is ever looked at.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace clw::downloader {

// Working folders are named with this prefix and a random part: hidden on Linux, and telling
// whoever sees one in the vault where it came from.
inline constexpr std::string_view working_folder_prefix = ".clipwarden-";

class WorkingFolder {
 public:
  // Makes a new, empty folder in `vault`, under a name that nothing there has; none, with the
  // system's error in `ec`, when the vault takes no folder.
  static std::optional<WorkingFolder> create(const std::filesystem::path& vault, std::error_code& ec);

  WorkingFolder(WorkingFolder&& other) noexcept;
  WorkingFolder& operator=(WorkingFolder&&) = delete;
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  // Removes the folder with everything still in it, unless remove() did already.
  ~WorkingFolder();

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder with everything in it now, before the download reports its end, so that
  // whoever hears of the end finds the vault as the download leaves it.
  void remove();

 private:
  explicit WorkingFolder(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

}  // namespace clw::downloader
