// What a download that does not complete leaves in its folder, and its removal. A download owns
// the files it wrote: the files its output named (destinations, merge target, extraction target)
// and yt-dlp's working files made from those names (".part", ".part-Frag1", ".ytdl", ".temp.mp4",
// the ".f137.mp4" and ".f140.m4a" streams of a merge, the thumbnail of an extraction). Files that
// were in the folder before the download began are never its own.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace clw::downloader {

// The names in a folder at one moment (none when it cannot be listed).
using FolderNames = std::set<std::filesystem::path>;
FolderNames names_in_folder(std::string_view folder);

// True when a file named `name` is one of the download's: one of `announced` (file names its
// output named), or a name made from one of them: the name without its extension and, for a
// format stream such as "clip.f137.mp4", without the format suffix either, followed by ".".
bool made_from_announced_names(const std::string& name, const std::vector<std::string>& announced);

// Removes the plain files of `folder` that were not there `before` the download and that the
// download made (above). Folders, links and every other file stay. Failures are ignored.
void remove_partial_files(std::string_view folder, const FolderNames& before,
                          const std::vector<std::string>& announced);

}  // namespace clw::downloader
