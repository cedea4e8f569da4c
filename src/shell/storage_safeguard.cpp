#include "shell/storage_safeguard.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

namespace clw::shell {

namespace fs = std::filesystem;

namespace {

// Where the engine keeps each origin's storage database, one file per origin, and where the
// program keeps its second names for them.
constexpr const char* kEngineFolder = "localstorage";
constexpr const char* kKeptFolder = "localstorage-kept";
constexpr const char* kDatabaseExtension = ".localstorage";

// SQLite's shared-memory file takes 32 KiB as it opens a database, its log some pages per write.
constexpr std::uintmax_t kRoomForStorage = 512 * 1024;
constexpr std::uintmax_t kFilesForStorage = 8;

// The files in `folder`; none when it cannot be read.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    files.push_back(entry->path());
  return files;
}

bool holds_data(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return !error && size > 0;
}

// Names `target` also `name`, replacing what `name` named in one step.
void link_as(const fs::path& target, const fs::path& name) {
  std::error_code error;
  fs::path fresh = name;
  fresh += ".new";
  fs::remove(fresh, error);
  fs::create_hard_link(target, fresh, error);
  if (!error) fs::rename(fresh, name, error);
  if (error) fs::remove(fresh, error);
}

// A database gone from the engine's folder, or left empty, comes back under its own name. Its
// log and shared-memory files, when the engine left any, belong to no database any more.
void restore(const fs::path& engine, const fs::path& kept) {
  std::error_code error;
  for (const fs::path& copy : files_in(kept)) {
    const fs::path live = engine / copy.filename();
    if (live.extension() != kDatabaseExtension || holds_data(live) || !holds_data(copy)) continue;
    for (const char* companion : {"-wal", "-shm"}) fs::remove(fs::path(live) += companion, error);
    fs::create_directories(engine, error);
    link_as(copy, live);
  }
}

void keep(const fs::path& engine, const fs::path& kept) {
  std::error_code error;
  for (const fs::path& live : files_in(engine)) {
    if (live.extension() != kDatabaseExtension || !holds_data(live)) continue;
    const fs::path copy = kept / live.filename();
    if (fs::equivalent(live, copy, error)) continue;
    fs::create_directories(kept, error);
    link_as(live, copy);
  }
}

}  // namespace

void keep_local_storage(const fs::path& data_folder) {
  const fs::path engine = data_folder / kEngineFolder, kept = data_folder / kKeptFolder;
  restore(engine, kept);
  keep(engine, kept);
}

bool has_room_for_storage(const fs::path& data_folder) {
  struct statvfs facts {};
  if (statvfs(data_folder.c_str(), &facts) != 0) return true;
  if ((facts.f_flag & ST_RDONLY) || access(data_folder.c_str(), W_OK) != 0) return false;
  const std::uintmax_t free_bytes = std::uintmax_t{facts.f_bavail} * facts.f_frsize;
  const bool counts_files = facts.f_files != 0;  // some file systems have no fixed number of files
  return free_bytes >= kRoomForStorage && (!counts_files || facts.f_favail >= kFilesForStorage);
}

WebKitWebsiteDataManager* make_website_data_manager(const std::string& data_folder, const std::string& cache_folder) {
  keep_local_storage(data_folder);
  if (!has_room_for_storage(data_folder)) {
    std::fprintf(stderr,
                 "Clipwarden: the data folder %s cannot take a write; the page starts without its stored settings "
                 "and quest log, which stay on disk, and what it stores in this run is not kept\n",
                 data_folder.c_str());
    return webkit_website_data_manager_new_ephemeral();
  }
  return webkit_website_data_manager_new("base-data-directory", data_folder.c_str(), "base-cache-directory",
                                         cache_folder.c_str(), nullptr);
}

}  // namespace clw::shell
