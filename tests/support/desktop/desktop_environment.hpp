// The test desktop and the private session bus as a GoogleTest environment: one of each for the
// whole test program, since GLib reads the XDG variables only once per process. A test program
// registers it with
//   const auto* const environment = testing::AddGlobalTestEnvironment(new clw::test::DesktopEnvironment);
#pragma once

#include "session_bus.hpp"
#include "test_desktop.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace clw::test {

class DesktopEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    desktop_ = std::make_unique<TestDesktop>();
    bus_ = std::make_unique<PrivateSessionBus>();
  }
  void TearDown() override {
    bus_.reset();
    desktop_.reset();
  }
  // The desktop of the running test program; valid while its tests run.
  static const TestDesktop& desktop() { return *desktop_; }

 private:
  static inline std::unique_ptr<TestDesktop> desktop_;
  static inline std::unique_ptr<PrivateSessionBus> bus_;
};

}  // namespace clw::test
