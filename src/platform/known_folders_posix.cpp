// The XDG user directories: $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config) holds lines such
// as XDG_DOWNLOAD_DIR="$HOME/Downloads", a home-relative path or an absolute one, shell-quoted.
// Without a usable entry the Downloads folder is $HOME/Downloads, as xdg-user-dirs would make it.
// The file is read on every call (unlike GLib, which keeps the first answer for the process), so
// a change made while the program runs is seen by the next request.
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace clw::platform {

namespace {

namespace fs = std::filesystem;

// The home folder as a whole path: $HOME when it is one, else the account's entry.
std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir) {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

std::optional<fs::path> config_folder() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return fs::path(config);
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The text inside the double quotes, with shell backslash escapes undone; absent when the
// closing quote is missing.
std::optional<std::string> unquote(std::string_view text) {
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') return value;
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    value += text[i];
  }
  return std::nullopt;
}

struct DirEntry {
  bool home_relative = false;
  std::string path;  // relative to the home folder when home_relative
};

// One line of user-dirs.dirs for the variable `name`; absent for other lines and malformed ones.
std::optional<DirEntry> parse_line(std::string_view line, std::string_view name) {
  skip_blanks(line);
  if (!consume(line, name)) return std::nullopt;
  skip_blanks(line);
  if (!consume(line, "=")) return std::nullopt;
  skip_blanks(line);
  if (!consume(line, "\"")) return std::nullopt;
  DirEntry entry;
  if (consume(line, "$HOME")) {
    entry.home_relative = true;
    if (!consume(line, "/") && !line.starts_with('"')) return std::nullopt;  // "$HOMEX..." is not home
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  auto path = unquote(line);
  if (!path) return std::nullopt;
  entry.path = std::move(*path);
  return entry;
}

std::optional<fs::path> xdg_user_dir(std::string_view name) {
  const auto config = config_folder();
  if (!config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  if (!file) return std::nullopt;
  std::optional<DirEntry> last;  // a later line wins, as when the file is sourced by a shell
  for (std::string line; std::getline(file, line);) {
    if (auto entry = parse_line(line, name)) last = std::move(entry);
  }
  if (!last) return std::nullopt;
  if (!last->home_relative) return fs::path(last->path);
  const auto home = home_folder();
  if (!home) return std::nullopt;
  return last->path.empty() ? *home : *home / last->path;
}

}  // namespace

std::optional<std::filesystem::path> user_downloads_folder() {
  if (auto entry = xdg_user_dir("XDG_DOWNLOAD_DIR")) return entry;
  // No entry (no user-dirs.dirs, as on many small installs): the folder xdg-user-dirs would make.
  if (auto home = home_folder()) return *home / "Downloads";
  return std::nullopt;
}

}  // namespace clw::platform
