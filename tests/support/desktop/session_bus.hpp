// A private D-Bus session bus for one test program, and a stand-in file manager that serves
// org.freedesktop.FileManager1 on it and records every ShowItems call.
#pragma once

#include "helper_process.hpp"
#include "test_support.hpp"

#include <memory>
#include <string>
#include <vector>

namespace clw::test {

// Starts a bus daemon that knows no services of the machine (nothing can be started on demand)
// and points DBUS_SESSION_BUS_ADDRESS at it. The daemon ends with the object.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<HelperProcess> daemon_;
  std::string address_;
};

struct ShowItemsCall {
  std::vector<std::string> uris;
  std::string startup_id;
};

// Owns org.freedesktop.FileManager1 on the session bus from construction to destruction; with
// `Answers::never` it leaves every call waiting, as a hung file manager does.
class FakeFileManager {
 public:
  enum class Answers { always, never };
  explicit FakeFileManager(Answers answers = Answers::always);
  // The ShowItems calls received so far, in order.
  std::vector<ShowItemsCall> calls() const;

 private:
  TempDir dir_;
  std::unique_ptr<HelperProcess> service_;
};

}  // namespace clw::test
