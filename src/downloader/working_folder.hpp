// A download's own folder inside the vault. yt-dlp writes everything there (streams, parts,
// fragments, cover art, conversions), so the vault only ever receives the finished file, and a
// download that does not complete removes its folder and nothing else: no file of the user's,
// nor one that another program or download wrote, is ever looked at.
//
// A download claims its folder for its whole life. A run that was killed with its program
// leaves its folder unclaimed, and the next start or download into that vault removes it; a
// folder that a running copy of the program still uses keeps its claim and stays.
#pragma once

#include "platform/folder_claim.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace clw::downloader {

// Working folders are named with this prefix and a random part: hidden on Linux, and telling
// whoever sees one in the vault where it came from.
inline constexpr std::string_view working_folder_prefix = ".clipwarden-";

class WorkingFolder {
 public:
  // Makes a new, empty folder in `vault`, under a name that nothing there has, and claims it;
  // none, with the system's error in `ec`, when the vault takes no folder. On a file system
  // that takes no claims the folder is made unclaimed (and the clean-up never removes it).
  static std::optional<WorkingFolder> create(const std::filesystem::path& vault, std::error_code& ec);

  WorkingFolder(WorkingFolder&& other) noexcept;
  WorkingFolder& operator=(WorkingFolder&&) = delete;
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  // Removes the folder with everything still in it, unless remove() did already.
  ~WorkingFolder();

  const std::filesystem::path& path() const { return path_; }
  // False when the folder is no longer where it was made: its vault (or a folder above it) was
  // moved or deleted meanwhile.
  bool in_place() const;
  // Removes the folder with everything in it now, before the download reports its end, so that
  // whoever hears of the end finds the vault as the download leaves it. A folder that moved
  // with its vault is removed where it went; one that yt-dlp made again at the old place after
  // the move goes too.
  void remove();

 private:
  WorkingFolder(std::filesystem::path path, std::optional<platform::FolderClaim> claim)
      : path_(std::move(path)), claim_(std::move(claim)) {}

  std::filesystem::path path_;
  std::optional<platform::FolderClaim> claim_;
};

// The failure of a download whose working folder went with its vault, naming the vault as the
// user chose it.
std::string vault_gone_text(std::string_view vault);

// Removes the working folders in `vault` that no running download claims: what downloads killed
// with their program left behind. Only folders named as working folders are looked at.
void remove_abandoned_working_folders(const std::filesystem::path& vault);

}  // namespace clw::downloader
