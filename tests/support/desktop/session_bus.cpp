#include "session_bus.hpp"

#include <stdlib.h>

#include <sstream>
#include <stdexcept>

namespace clw::test {
namespace {

constexpr auto start_timeout = std::chrono::seconds(10);

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  daemon_ = std::make_unique<HelperProcess>(std::vector<std::string>{
      "dbus-daemon", std::string("--config-file=") + CLW_SESSION_BUS_CONFIG, "--nofork", "--print-address"});
  // The daemon prints its address once it listens, so reading the line also waits until it is
  // ready.
  auto address = daemon_->read_line(start_timeout);
  if (!address || address->empty()) throw std::runtime_error("the private session bus did not start");
  address_ = *address;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

FakeFileManager::FakeFileManager(Answers answers) {
  std::vector<std::string> command{CLW_FAKE_FILE_MANAGER, (dir_ / "calls").string()};
  if (answers == Answers::never) command.push_back("--never-answer");
  service_ = std::make_unique<HelperProcess>(command);
  // An empty optional differs from "ready" too, so a timeout, an early exit and "name lost" all
  // throw.
  if (service_->read_line(start_timeout) != "ready")
    throw std::runtime_error("the stand-in file manager did not take its bus name");
}

// The record holds one line per call: the startup id, then each URI, separated by tabs.
std::vector<ShowItemsCall> FakeFileManager::calls() const {
  std::vector<ShowItemsCall> calls;
  // Before the first call there is no file; it reads as empty text and gives an empty list.
  std::istringstream lines(read_file(dir_ / "calls"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    ShowItemsCall call;
    // A line that begins with a tab has an empty startup id, and its first URI follows that tab.
    std::getline(fields, call.startup_id, '\t');
    for (std::string uri; std::getline(fields, uri, '\t');) call.uris.push_back(uri);
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace clw::test
