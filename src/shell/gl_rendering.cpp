/*
 * Decides whether the web view may composite with GL. The default display is opened through EGL,
 * its driver name and device extensions are collected as plain facts, and those facts alone decide
 * between GPU and software. Only a software verdict changes the web view's settings.
 */
#include "shell/gl_rendering.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <array>
#include <sstream>
#include <string_view>

namespace clw::shell {

namespace {

// Mesa's drivers that draw on the processor: llvmpipe and softpipe (through "swrast", also on a
// KMS device without 3D, "kms_swrast").
constexpr std::array<std::string_view, 2> kSoftwareDrivers{"swrast", "kms_swrast"};
// The mark of a software device; a GPU's device never carries it, whoever made the driver.
constexpr std::string_view kSoftwareDeviceExtension = "EGL_MESA_device_software";

// Compares whole words, since one extension's name may be the beginning of another's and a
// substring search would take the longer for the shorter. A null list, which EGL returns on
// failure, has no tokens.
bool has_token(const char* list, std::string_view token) {
  if (!list) return false;
  std::istringstream words(list);
  std::string word;
  while (words >> word)
    if (word == token) return true;
  return false;
}

EGLDisplay egl_display_of(GdkDisplay* display) {
  if (GDK_IS_X11_DISPLAY(display))
    return eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
  if (GDK_IS_WAYLAND_DISPLAY(display))
    return eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display), nullptr);
  return EGL_NO_DISPLAY;
}

std::string driver_name(EGLDisplay display) {
  using GetDriverName = const char* (*)(EGLDisplay);
  auto get = reinterpret_cast<GetDriverName>(eglGetProcAddress("eglGetDisplayDriverName"));
  // The extension is checked as well as the pointer, because eglGetProcAddress may return a
  // non-null address for a function that the display does not support.
  const char* name = has_token(eglQueryString(display, EGL_EXTENSIONS), "EGL_MESA_query_driver") && get ? get(display) : nullptr;
  return name ? name : "";
}

std::string device_extensions(EGLDisplay display) {
  using QueryDisplay = EGLBoolean (*)(EGLDisplay, EGLint, EGLAttrib*);
  using QueryDevice = const char* (*)(EGLDeviceEXT, EGLint);
  // The device query is a client extension, so it is looked up without a display. Where EGL has no
  // client extensions the query gives null, which counts as not supported.
  if (!has_token(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_query")) return "";
  auto query_display = reinterpret_cast<QueryDisplay>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
  auto query_device = reinterpret_cast<QueryDevice>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLAttrib device = 0;
  // The order matters: both functions must exist before the display is asked for its device, and
  // the device must be known before its extensions are read.
  if (!query_display || !query_device || !query_display(display, EGL_DEVICE_EXT, &device) || !device) return "";
  const char* extensions = query_device(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
  return extensions ? extensions : "";
}

}  // namespace

bool renders_in_software(const GlDisplayFacts& facts) {
  // A display without working GL counts as software, so that the page is painted without it.
  if (!facts.initialized) return true;
  for (auto software : kSoftwareDrivers)
    if (facts.driver_name == software) return true;
  // Catches a software device whose driver name is empty or not in the list. If EGL told neither
  // fact, the display counts as a GPU.
  return has_token(facts.device_extensions.c_str(), kSoftwareDeviceExtension);
}

GlDisplayFacts query_gl_display(GdkDisplay* display) {
  GlDisplayFacts facts;
  EGLDisplay egl = display ? egl_display_of(display) : EGL_NO_DISPLAY;
  // Any failure returns the default facts, with initialized false and both texts empty.
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return facts;
  // Left initialized: the web engine opens this same display next and finds the driver loaded.
  facts.initialized = true;
  facts.driver_name = driver_name(egl);
  facts.device_extensions = device_extensions(egl);
  return facts;
}

void choose_compositing(WebKitSettings* settings) {
  const GlDisplayFacts facts = query_gl_display(gdk_display_get_default());
  const bool software = renders_in_software(facts);
  g_debug("GL of the display: %s (driver \"%s\"); %s", facts.initialized ? "found" : "none", facts.driver_name.c_str(),
          software ? "painting without GL compositing" : "compositing with GL");
  // On a GPU the policy is left as the settings already have it.
  if (software) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace clw::shell
