// A claim on a folder that every running copy of the program can see: a download holds one on
// its working folder for its whole life, so that the clean-up of folders that killed runs left
// behind never takes one still in use. The claim is an open handle, which follows the folder
// wherever it is moved (POSIX: an exclusive flock on the folder; Windows: a handle on the folder
// that shares no delete access, so no removal or rename gets through, and a file inside it open
// and shared with no one, so no other claim does).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

namespace clw::platform {

class FolderClaim {
 public:
  // Claims the folder at `path` (never through a symbolic link). None, with `ec` set to
  // std::errc::device_or_resource_busy while another claim holds it, to
  // std::errc::no_such_file_or_directory when it is gone (also when it was removed while the
  // claim was being made), or to the system's error when the file system takes no claims.
  static std::optional<FolderClaim> claim(const std::filesystem::path& path, std::error_code& ec);

  FolderClaim(FolderClaim&&) noexcept;
  FolderClaim& operator=(FolderClaim&&) noexcept;
  ~FolderClaim();  // ends the claim; the folder stays

  // Whether `path` names the claimed folder now (false once it was moved away or removed).
  bool is_at(const std::filesystem::path& path) const;

  // Removes the claimed folder with everything in it wherever it is now (moved along with its
  // parent, even to another name), by calling `remove_tree` with that place at the moment the
  // system allows it; nothing when the folder no longer exists. Ends the claim.
  void remove_folder(const std::function<void(const std::filesystem::path&)>& remove_tree) &&;

  struct Impl;

 private:
  explicit FolderClaim(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace clw::platform
