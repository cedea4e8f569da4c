#include "downloader/final_file.hpp"

#include "downloader/download_line_rules.hpp"
#include "platform/file_move.hpp"
#include "platform/path_text.hpp"

#include <system_error>

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;

// Only regular files count: folders, symbolic links and special files never do.
bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec)) && !ec;
}

// The same for a folder's entry, from what the listing already read where it can.
bool is_plain_file(const fs::directory_entry& entry) {
  std::error_code ec;
  return fs::is_regular_file(entry.symlink_status(ec)) && !ec;
}

std::optional<fs::path> newest_with_extension(const fs::path& folder, std::string_view extension) {
  const fs::path wanted = platform::path_from_text("." + std::string(extension));
  std::optional<fs::path> newest;
  fs::file_time_type newest_time;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != wanted || !is_plain_file(*it)) continue;
    std::error_code time_ec;
    const fs::file_time_type written = it->last_write_time(time_ec);
    // Ties keep the first listed.
    if (!time_ec && (!newest || written > newest_time)) {
      newest = path;
      newest_time = written;
    }
  }
  return newest;
}

FinalFile final_file_at(const fs::path& path) {
  return {platform::path_to_text(path), platform::path_to_text(path.filename())};
}

}  // namespace

std::optional<fs::path> produced_file(std::string_view announced_path, const fs::path& working_folder,
                                      std::string_view extension) {
  // yt-dlp prints the folder in its own form (on Windows with either separator); the name is
  // what identifies the file, and only one in the working folder is the download's.
  const fs::path announced = working_folder / platform::path_from_text(file_name_of_path(announced_path));
  if (!announced_path.empty() && announced.parent_path() == working_folder && is_plain_file(announced)) {
    return announced;
  }
  return newest_with_extension(working_folder, extension);
}

Delivery deliver_final_file(std::string_view announced_path, const fs::path& working_folder,
                            std::string_view vault, std::string_view extension) {
  const std::optional<fs::path> produced = produced_file(announced_path, working_folder, extension);
  if (!produced) return {std::nullopt, std::string(no_file_left)};
  const fs::path target = platform::path_from_text(vault) / produced->filename();
  const std::error_code moved = platform::move_without_replacing(*produced, target);
  if (!moved) return {final_file_at(target), {}};
  const std::string name = platform::path_to_text(produced->filename());
  if (moved != std::errc::file_exists) return {std::nullopt, "Cannot move " + name + " into the vault: " + moved.message()};
  // The vault had the file already (downloaded before, as yt-dlp itself would have said): that
  // file is the download, and stays as it is.
  if (is_plain_file(target)) return {final_file_at(target), {}};
  return {std::nullopt, "The vault holds something that is not a file under the name " + name + "; the download was not put there"};
}

}  // namespace clw::downloader
