// Whether the web view composites the page with GL. It does so only where the display's GL runs on
// a GPU: composited frames drawn by Mesa's software rasterizer (virtual machines, remote desktops,
// a failed driver) cost the processor many times what plain painting does, and that rasterizer
// has crashed the web process now and then. Without a working GL the page is painted without it.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace clw::shell {

// What EGL tells of the display's GL without making a context: a context on the software
// rasterizer compiles its shaders first, which takes a good part of a second.
struct GlDisplayFacts {
  bool initialized = false;       // EGL could open and initialize the display
  std::string driver_name;        // Mesa's driver name (EGL_MESA_query_driver), empty if not told
  std::string device_extensions;  // of the display's EGL device (EGL_EXT_device_query), empty if not told
};

bool renders_in_software(const GlDisplayFacts& facts);

// Asks EGL about the GL of `display` (X11 or Wayland; any other display counts as one without GL).
GlDisplayFacts query_gl_display(GdkDisplay* display);

// GL compositing where the default display's GL runs on a GPU, painting without GL elsewhere.
void choose_compositing(WebKitSettings* settings);

}  // namespace clw::shell
