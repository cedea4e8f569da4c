/*
 * Builds a small XDG desktop in a temporary folder and points the process's environment at it, so
 * that lookups of default applications find just the test's own entries. Both entries run one
 * recorder script, which appends a line per argument to a file, and the reading methods parse that
 * file afresh each time. The applications run as processes of their own, so a test waits for a
 * count or lets things settle before it looks. The environment variables stay changed after the
 * object is gone.
 */
#include "test_desktop.hpp"

#include <stdlib.h>

#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace clw::test {
namespace {

void write_application(const fs::path& applications, const std::string& name, const fs::path& recorder,
                       const std::string& mime_types) {
  // The entry's name is passed ahead of the file (%f), so that the shared script can record which
  // application was started.
  write_file(applications / ("clw-test-" + name + ".desktop"),
             "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + recorder.string() + " " + name +
                 " %f\nMimeType=" + mime_types + "\n");
}

}  // namespace

TestDesktop::TestDesktop() {
  const fs::path data = root() / "data";
  const fs::path record = root() / "handed-on";
  const fs::path recorder = root() / "record-handed-on";
  // Called with "player /tmp/a.mp4", the script appends "player", a tab and "/tmp/a.mp4"; shift
  // drops the name so that the loop sees only files.
  write_script(recorder, "name=$1; shift\nfor a in \"$@\"; do printf '%s\\t%s\\n' \"$name\" \"$a\" >> '" +
                             record.string() + "'; done");
  // Each line gives a weight, a MIME type and a file name pattern.
  write_file(data / "mime" / "globs2", "50:video/mp4:*.mp4\n50:application/x-clw-orphan:*.orphan\n");
  write_application(data / "applications", "player", recorder, "video/mp4;");
  write_application(data / "applications", "file-manager", recorder, "inode/directory;");
  // The ids must equal the file names that write_application makes, "clw-test-" prefix included,
  // or the defaults point at nothing.
  write_file(config_home() / "mimeapps.list",
             "[Default Applications]\nvideo/mp4=clw-test-player.desktop\n"
             "inode/directory=clw-test-file-manager.desktop\n");
  fs::create_directories(root() / "system-data");

  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
  // Nothing of the machine's own desktop: no other applications, no other defaults.
  ::setenv("XDG_DATA_DIRS", (root() / "system-data").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root() / "system-data").c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::unsetenv("GTK_USE_PORTAL");
}

fs::path TestDesktop::config_home() const { return root() / "config"; }

std::vector<HandedOn> TestDesktop::handed_on() const {
  std::vector<HandedOn> recorded;
  // Until something was handed on there is no file, which reads as empty text and gives an empty
  // result.
  std::istringstream lines(read_file(root() / "handed-on"));
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    // Without a tab, substr(0, npos) takes the whole line as the application and the argument
    // stays empty.
    recorded.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
  }
  return recorded;
}

std::vector<HandedOn> TestDesktop::handed_on_when_settled() const {
  // The absence of a launch cannot be waited for, so a late recorder gets 300 ms to write its
  // line.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return handed_on();
}

std::vector<HandedOn> TestDesktop::wait_for_handed_on(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto recorded = handed_on();
  // Ends at the count or at the deadline, so the result can hold more or fewer entries than
  // `count`; callers compare it themselves.
  while (recorded.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    recorded = handed_on();
  }
  return recorded;
}

void TestDesktop::forget_handed_on() const {
  // Removing a file that is not there is no error, so this also works before anything was
  // recorded.
  std::error_code ignored;
  fs::remove(root() / "handed-on", ignored);
}

}  // namespace clw::test
