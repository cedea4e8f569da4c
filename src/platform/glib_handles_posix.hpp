// Owning handles for the GLib/GIO objects the POSIX desktop actions use (internal to src/platform).
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace clw::platform::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};

template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using String = std::unique_ptr<gchar, Free>;

// Collects a GError from a call that takes a GError** and hands it back as an owning handle.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  Error take() { return Error(std::exchange(raw_, nullptr)); }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

// The message of a GError, unchanged; an empty text when there is none.
inline std::string message_of(const GError* error) { return error && error->message ? error->message : ""; }

}  // namespace clw::platform::glib
