/*
 * Decides by name which files in a folder came from a download, and deletes them. The caller takes
 * names_in_folder before the download starts and later gives that snapshot to remove_partial_files
 * with the names the download announced. A file goes only if it is missing from the snapshot and
 * made_from_announced_names accepts it, so an older file stays even when its name fits.
 */
#include "downloader/partial_files.hpp"

#include "platform/path_text.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;

// "clip.f137" → "clip": yt-dlp names the streams of a merge "<title>.f<format id>.<ext>".
std::string_view without_format_suffix(std::string_view stem) {
  // For "clip.f137" the last dot is at 4 and the suffix "f137" is cut, leaving "clip"; "clip.v2"
  // stays whole because its suffix does not begin with "f". A leading dot is no separator, so the
  // result is empty only for an empty stem.
  const auto dot = stem.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return stem;
  const std::string_view suffix = stem.substr(dot + 1);
  const bool format_id = suffix.size() > 1 && suffix[0] == 'f' &&
                         std::ranges::all_of(suffix.substr(1), [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                         });
  return format_id ? stem.substr(0, dot) : stem;
}

bool starts_with_stem(std::string_view name, std::string_view stem) {
  // At least one character must follow the dot: with the stem "clip", "clip.part" matches, while
  // "clip." and "clipper.mp4" do not.
  return !stem.empty() && name.size() > stem.size() + 1 && name.starts_with(stem) && name[stem.size()] == '.';
}

bool is_plain_file(const fs::directory_entry& entry) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a regular file does not count as plain.
  return fs::is_regular_file(entry.symlink_status(ec)) && !ec;
}

}  // namespace

FolderNames names_in_folder(std::string_view folder) {
  FolderNames names;
  std::error_code ec;
  fs::directory_iterator it(platform::path_from_text(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.insert(it->path().filename());
  return names;
}

bool made_from_announced_names(const std::string& name, const std::vector<std::string>& announced) {
  return std::ranges::any_of(announced, [&](const std::string& own) {
    if (name == own) return true;
    const auto dot = own.rfind('.');
    if (dot == std::string::npos || dot == 0) return starts_with_stem(name, own);
    const std::string_view stem = std::string_view(own).substr(0, dot);
    // An announced "clip.f137.mp4" is tried as "clip.f137", which covers "clip.f137.mp4.part", and
    // as "clip", which covers "clip.temp.mp4".
    return starts_with_stem(name, stem) || starts_with_stem(name, without_format_suffix(stem));
  });
}

void remove_partial_files(std::string_view folder, const FolderNames& before,
                          const std::vector<std::string>& announced) {
  if (announced.empty()) return;
  // Paths are collected first and removed after the walk, because whether a directory iterator
  // notices changes made meanwhile is unspecified.
  std::vector<fs::path> doomed;
  std::error_code ec;
  fs::directory_iterator it(platform::path_from_text(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (before.contains(name) || !is_plain_file(*it)) continue;
    if (made_from_announced_names(platform::path_to_text(name), announced)) doomed.push_back(it->path());
  }
  for (const auto& path : doomed) fs::remove(path, ec);
}

}  // namespace clw::downloader
