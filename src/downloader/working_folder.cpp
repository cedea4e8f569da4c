#include "downloader/working_folder.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t random_part_length = 8;

std::string random_name() {
  static thread_local std::mt19937 random(std::random_device{}());
  char hex[random_part_length + 1];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
  return std::string(working_folder_prefix) + hex;
}

// Exactly the names random_name() gives: the user's own ".clipwarden-notes" is no working folder.
bool is_working_folder_name(const fs::path& name) {
  const auto& text = name.native();
  if (text.size() != working_folder_prefix.size() + random_part_length) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = text[i];
    const bool fits = i < working_folder_prefix.size()
                          ? c == static_cast<fs::path::value_type>(working_folder_prefix[i])
                          : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!fits) return false;
  }
  return true;
}

// A process that was killed a moment ago may still hold a file open (Windows refuses to remove
// it until then), so a failed removal is tried again for a little while.
void remove_with_retries(const fs::path& folder) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec || !fs::exists(fs::symlink_status(folder, ec))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Removes the folder at `path` when no one claims it.
void remove_unless_claimed(const fs::path& path) {
  std::error_code ec;
  if (auto claim = platform::FolderClaim::claim(path, ec)) std::move(*claim).remove_folder(remove_with_retries);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

}  // namespace

std::optional<WorkingFolder> WorkingFolder::create(const fs::path& vault, std::error_code& ec) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path path = vault / random_name();
    // False without an error: the name is taken; try another.
    if (!fs::create_directory(path, ec)) {
      if (ec) return std::nullopt;
      continue;
    }
    std::error_code claim_error;
    if (auto claim = platform::FolderClaim::claim(path, claim_error)) return WorkingFolder(path, std::move(claim));
    // Another copy's clean-up took the new folder in the instant before the claim: leave it
    // to that one and take another name.
    if (claim_error == std::errc::device_or_resource_busy || claim_error == std::errc::no_such_file_or_directory) {
      continue;
    }
    return WorkingFolder(path, std::nullopt);
  }
  ec = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

WorkingFolder::WorkingFolder(WorkingFolder&& other) noexcept
    : path_(std::move(other.path_)), claim_(std::move(other.claim_)) {
  other.path_.clear();
  other.claim_.reset();
}

WorkingFolder::~WorkingFolder() { remove(); }

bool WorkingFolder::in_place() const {
  return claim_ ? claim_->is_at(path_) : is_folder(path_);
}

void WorkingFolder::remove() {
  if (path_.empty()) return;
  if (claim_) {
    std::move(*claim_).remove_folder(remove_with_retries);
    claim_.reset();
    if (is_folder(path_)) remove_unless_claimed(path_);
  } else {
    remove_with_retries(path_);
  }
  path_.clear();
}

std::string vault_gone_text(std::string_view vault) {
  return "the vault folder " + std::string(vault) + " was moved or deleted during the download";
}

void remove_abandoned_working_folders(const fs::path& vault) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  fs::directory_iterator it(vault, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (is_working_folder_name(it->path().filename()) && it->symlink_status(status_ec).type() == fs::file_type::directory) {
      candidates.push_back(it->path());
    }
  }
  for (const auto& folder : candidates) remove_unless_claimed(folder);
}

}  // namespace clw::downloader
