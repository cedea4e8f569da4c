// A freedesktop desktop of the test's own: XDG data and configuration folders with two default
// applications whose command records each argument it gets, so that a test sees exactly which
// file or folder the program handed on.
//
//   "player"        default for video/mp4 (*.mp4)
//   "file-manager"  default for folders (inode/directory)
//   *.orphan        a type of its own that no application handles
//
// GLib reads the XDG variables once per process, so one TestDesktop serves a whole test program:
// make it before anything uses GLib and keep it to the end.
#pragma once

#include "test_support.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace clw::test {

struct HandedOn {
  std::string application;  // "player" or "file-manager"
  std::string argument;     // the path it got
  bool operator==(const HandedOn&) const = default;
};

class TestDesktop {
 public:
  TestDesktop();
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  // $XDG_CONFIG_HOME of this desktop.
  std::filesystem::path config_home() const;

  // Waits until `count` arguments have been recorded (or `timeout` has passed) and answers what
  // was recorded, in order.
  std::vector<HandedOn> wait_for_handed_on(std::size_t count,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // What was recorded so far.
  std::vector<HandedOn> handed_on() const;
  // What was recorded once a late start would have shown up too: for checks that nothing (more)
  // was handed on.
  std::vector<HandedOn> handed_on_when_settled() const;
  void forget_handed_on() const;

 private:
  TempDir dir_;
};

// Contents that GIO's type sniffing does not take for text or for an empty file.
inline constexpr std::string_view binary_content{"\x00\x01\x02 clip", 8};

}  // namespace clw::test
