#include "downloader/final_file.hpp"

#include "downloader/download_line_rules.hpp"
#include "platform/file_move.hpp"
#include "platform/file_names.hpp"
#include "platform/path_text.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <system_error>

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;

// "Title (999).mp4" is the last name tried: past that the vault is not a place of names a user
// could tell apart anyway.
constexpr int most_copies = 999;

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

// The file as a whole path, whatever folder the program runs in: the quest log keeps it.
FinalFile final_file_at(const fs::path& path) {
  std::error_code ec;
  const fs::path whole = fs::absolute(path, ec);
  return {platform::path_to_text(ec ? path : whole), platform::path_to_text(path.filename())};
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

std::string vault_file_name(std::string_view produced_name, int copy, std::size_t longest_name) {
  const std::string visible = platform::visible_file_name(produced_name);
  const std::size_t dot = visible.rfind('.');
  const std::size_t stem_end = dot == std::string::npos || dot == 0 ? visible.size() : dot;
  const std::string_view stem = std::string_view(visible).substr(0, stem_end);
  const std::string_view extension = std::string_view(visible).substr(stem_end);
  const std::string suffix = copy > 1 ? " (" + std::to_string(copy) + ")" : "";
  const std::size_t room = suffix.size() + extension.size();
  const std::size_t stem_bytes =
      room >= longest_name ? stem.size() : utf8::boundary_at_or_before(stem, std::min(stem.size(), longest_name - room));
  return std::string(stem.substr(0, stem_bytes)) + suffix + std::string(extension);
}

Delivery deliver_final_file(const fs::path& produced, std::string_view vault, std::size_t longest_name) {
  const std::string name = platform::path_to_text(produced.filename());
  for (int copy = 1; copy <= most_copies; ++copy) {
    const fs::path target = platform::path_from_text(vault) / platform::path_from_text(vault_file_name(name, copy, longest_name));
    const std::error_code moved = platform::move_without_replacing(produced, target);
    if (!moved) return {final_file_at(target), {}};
    if (moved != std::errc::file_exists) return {std::nullopt, "Cannot move " + name + " into the vault: " + moved.message()};
  }
  return {std::nullopt, "The vault holds " + std::to_string(most_copies) + " files named like " + name + " already; the download was not put there"};
}

}  // namespace clw::downloader
