#include "downloader/final_file.hpp"

#include "platform/path_text.hpp"

#include <filesystem>
#include <system_error>

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;

bool something_exists_at(std::string_view path) {
  std::error_code ec;
  const fs::file_status status = fs::status(platform::path_from_text(path), ec);
  return !ec && fs::exists(status);
}

// Only regular files count: folders, symbolic links and special files are skipped.
bool is_plain_file(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status status = entry.symlink_status(ec);
  return !ec && fs::is_regular_file(status);
}

struct Newest {
  fs::path name;
  fs::file_time_type written;
};

std::optional<Newest> newest_file_since(const fs::path& folder, fs::file_time_type earliest) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<Newest> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    if (!is_plain_file(entry)) continue;
    std::error_code time_ec;
    const fs::file_time_type written = entry.last_write_time(time_ec);
    if (time_ec || written < earliest) continue;
    // A later entry replaces the best only when strictly newer: ties keep the first listed.
    if (!best || written > best->written) best = Newest{entry.path().filename(), written};
  }
  return best;
}

}  // namespace

FinalFile settle_final_file(std::string_view tracked_file_path, std::string_view output_dir,
                            std::chrono::system_clock::time_point start_time) {
  if (!tracked_file_path.empty() && something_exists_at(tracked_file_path)) {
    return FinalFile{std::string(tracked_file_path), std::nullopt};
  }
  const fs::path folder = platform::path_from_text(output_dir);
  const auto earliest = std::chrono::file_clock::from_sys(start_time - final_file_slack);
  const std::optional<Newest> newest = newest_file_since(folder, earliest);
  if (!newest) return {};
  return FinalFile{platform::path_to_text(folder / newest->name),
                   platform::path_to_text(newest->name)};
}

}  // namespace clw::downloader
