/*
 * Gives tests temporary folders, helpers for files and scripts, and guards for the working folder
 * and environment variables. Each guard saves the old state when made and restores it when
 * destroyed, so nested guards have to end in reverse order. That state belongs to the whole
 * process, so other threads see the change too.
 */
#include "test_support.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace clw::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "clw-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string, and the real name is known
  // only afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go into a variable because an exception leaving a destructor would end the program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The explicit length keeps zero bytes in the content.
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_script(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  // Sets the mode to exactly 0750: others get no access.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A file that cannot be opened gives an empty string and no error, which readers of record files
  // rely on.
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting makes the result comparable.
  std::ranges::sort(names);
  return names;
}

ScopedWorkingDir::ScopedWorkingDir(const fs::path& dir) : previous_(fs::current_path()) {
  fs::current_path(dir);
}

ScopedWorkingDir::~ScopedWorkingDir() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = ::getenv(name)) {
    // Keeps a variable that was set but empty apart from one that was unset.
    had_value_ = true;
    // Copied at once, because setenv can invalidate the pointer from getenv.
    previous_ = old;
  }
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_value_)
    ::setenv(name_.c_str(), previous_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace clw::test
