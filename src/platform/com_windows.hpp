// COM on the calling thread for the span of a scope (internal to src/platform). The shell's
// dialogs and extensions need a single-threaded apartment.
#pragma once

#include <objbase.h>

namespace clw::platform::windows {

class ComApartment {
 public:
  // A thread already in a multi-threaded apartment keeps it; ok() is then false.
  ComApartment()
      : initialized_(SUCCEEDED(
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComApartment() {
    if (initialized_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  bool ok() const { return initialized_; }

 private:
  bool initialized_;
};

}  // namespace clw::platform::windows
