// The processes that a download left behind, read from /proc.
#include "download_harness.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace clw::test {

namespace {

// Files in /proc report a size of 0, so this reads to the end of the stream instead of asking for
// the length. If the process has gone meanwhile, the result is empty.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fields of /proc/<pid>/stat after the command name: state, then the parent's id.
bool stat_fields(const std::string& stat, char& state, int& parent) {
  // The command name may itself hold spaces and parentheses, so the last ")" marks its end: "42
  // (a) b) S 7" gives state S and parent 7.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(stat.substr(close + 1));
  return static_cast<bool>(rest >> state >> parent);
}

}  // namespace

// Matches `marker` in the command line or the working folder.
std::vector<std::string> live_processes_mentioning(const std::string& marker) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The test process itself may mention the marker and is no leftover.
    if (std::stoi(name) == ::getpid()) continue;
    std::string command = read_text(entry.path() / "cmdline");
    // A download's tools run in its working folder and name their files from there.
    std::error_code link_error;
    // The added slash lets a marker that ends in "/" match the folder itself, not just those below
    // it.
    const std::string folder = std::filesystem::read_symlink(entry.path() / "cwd", link_error).string() + "/";
    if (command.find(marker) == std::string::npos && folder.find(marker) == std::string::npos) continue;
    char state = '?';
    int parent = 0;
    // A zombie no longer runs; unreaped_children reports it if it is this process's child.
    if (stat_fields(read_text(entry.path() / "stat"), state, parent) && state == 'Z') continue;
    // The kernel separates the arguments with null bytes; spaces make the line readable and
    // searchable.
    for (char& c : command) c = c == '\0' ? ' ' : c;
    found.push_back(name + ": " + command);
  }
  return found;
}

// Looks for zombies whose parent is this process, which only a missing wait call leaves behind.
std::vector<int> unreaped_children() {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = '?';
    int parent = 0;
    if (stat_fields(read_text(entry.path() / "stat"), state, parent) && state == 'Z' &&
        parent == ::getpid()) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// Processes may need a moment to end, so both lists are polled every 20 ms until they are empty
// together. The deadline is tested after a look, so even a timeout of zero checks once.
std::string leftovers_after(const std::string& marker, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto live = live_processes_mentioning(marker);
    const auto zombies = unreaped_children();
    if (live.empty() && zombies.empty()) return "";
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string text;
      for (const auto& process : live) text += "running " + process + "\n";
      for (const int pid : zombies) text += "unreaped " + std::to_string(pid) + "\n";
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace clw::test
