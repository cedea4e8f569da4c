/*
 * Locates the external tools and runs yt-dlp for its version and its update. find_binary tests the
 * fixed places in order and falls back to the system's search; the path it yields is what the two
 * run functions take. They wait for the tool and fold its exit code and output into one text,
 * while to_json only serializes a status record that the caller has filled in.
 */
#include "downloader/sidecar_mgr.hpp"

#include "downloader/user_config.hpp"

#include "platform/tool_lookup.hpp"
#include "platform/tool_run.hpp"
#include "platform/utf8.hpp"

#include <nlohmann/json.hpp>

#include <system_error>
#include <vector>

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;

// The three places looked at beside one folder, in order.
void append_places_beside(std::vector<fs::path>& candidates, const fs::path& folder,
                          const std::string& file_name) {
  candidates.push_back(folder / "bin" / file_name);
  candidates.push_back(folder / file_name);
  candidates.push_back(folder / ".." / "bin" / file_name);
}

// Every candidate is built before any is tested; duplicates are harmless and kept.
std::vector<fs::path> fixed_candidates(const std::string& file_name) {
  std::vector<fs::path> candidates;
  std::error_code error;
  // The error-code form does not throw: if the working folder cannot be read, for instance because
  // it was deleted, its three places are skipped and the executable's are still tried.
  const fs::path working_folder = fs::current_path(error);
  if (!error) append_places_beside(candidates, working_folder, file_name);
  if (const auto executable = platform::running_executable_path();
      executable && executable->has_parent_path()) {
    append_places_beside(candidates, executable->parent_path(), file_name);
  }
  return candidates;
}

// A candidate counts when it is a file (links followed); a folder of that name does not.
bool is_file(const fs::path& candidate) {
  // The error is deliberately unused, since a missing or unreadable candidate already yields false
  // and the search moves on to the next one.
  std::error_code error;
  return fs::is_regular_file(candidate, error);
}

}  // namespace

std::optional<fs::path> find_binary(std::string_view tool) {
  const std::string file_name = platform::executable_file_name(tool);
  // With working folder /a and the executable in /b, the order is /a/bin, /a, /a/../bin, /b/bin,
  // /b, /b/../bin; the first file found wins, so a copy in the working folder hides one beside the
  // executable.
  for (const auto& candidate : fixed_candidates(file_name)) {
    if (is_file(candidate)) return candidate;
  }
  return platform::search_path_lookup(file_name);
}

std::string to_json(const AppInfo& info) {
  const nlohmann::ordered_json json = {
      {"ytdlp_ready", info.ytdlp_ready},
      {"ytdlp_version", info.ytdlp_version},
      {"ytdlp_path", info.ytdlp_path},
      {"ffmpeg_ready", info.ffmpeg_ready},
      {"ffmpeg_path", info.ffmpeg_path},
      {"default_download_dir", info.default_download_dir},
  };
  // The -1 means no indentation and false leaves non-ASCII text unescaped. With replace, invalid
  // UTF-8, as a path may contain, becomes U+FFFD; the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string get_ytdlp_version(const fs::path& ytdlp) {
  const auto run = platform::run_tool(ytdlp, {"--version", std::string(ignore_user_config)});
  // A run that succeeds but prints nothing gives an empty text, not "Unknown".
  if (!run || run->exit_code != 0) return "Unknown";
  // The text is copied within this expression because the decoded string being trimmed is a
  // temporary that dies at its end.
  return std::string(utf8::trim(utf8::decode_lossy(run->out)));
}

std::expected<std::string, std::string> run_ytdlp_update(const fs::path& ytdlp) {
  const auto run = platform::run_tool(ytdlp, {"-U", std::string(ignore_user_config)});
  if (!run) return std::unexpected("Failed to run update: " + run.error());
  std::string out = utf8::decode_lossy(run->out);
  if (run->exit_code != 0) return std::unexpected(out + ": " + utf8::decode_lossy(run->err));
  // Trimming serves only this test; other output is returned with its white space and line ends
  // intact.
  if (utf8::trim(out).empty()) return "yt-dlp updated successfully!";
  return out;
}

}  // namespace clw::downloader
