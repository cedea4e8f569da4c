/*
 * Runs a table of display facts through renders_in_software, which answers true when no display
 * came up, when the driver name is a software one, or when the device's extension list carries the
 * software mark.
 */
#include "shell/gl_rendering.hpp"

#include <gtest/gtest.h>

namespace {

using clw::shell::GlDisplayFacts;
using clw::shell::renders_in_software;

struct Case {
  const char* what;
  GlDisplayFacts facts;
  bool software;
};

// Device extension lists as drivers give them: Mesa's software device also names a render node.
constexpr const char* kMesaSoftwareDevice = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
// It shares the render node extension with the software device, so that entry cannot tell the two
// apart.
constexpr const char* kMesaGpuDevice = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";

TEST(GlRenderingTest, SoftwareOrMissingGlPaintsWithoutCompositingAndAGpuKeepsIt) {
  // Names must match whole: `kms_swrast` counts as software but `swrast_gpu` does not, nor does
  // the extension `EGL_MESA_device_softwareish`. Where neither name nor mark is given, a working
  // display counts as a GPU.
  const Case cases[] = {
      {"no display EGL could initialize", {false, "", ""}, true},
      {"no display, although a GPU's name came back", {false, "iris", kMesaGpuDevice}, true},
      {"llvmpipe through swrast (Xvfb, a VM)", {true, "swrast", kMesaSoftwareDevice}, true},
      {"swrast on a KMS device without 3D", {true, "kms_swrast", kMesaGpuDevice}, true},
      {"a software device whose driver name is not told", {true, "", kMesaSoftwareDevice}, true},
      {"an Intel GPU", {true, "iris", kMesaGpuDevice}, false},
      {"an AMD GPU", {true, "radeonsi", kMesaGpuDevice}, false},
      {"a virtual GPU with 3D (virgl)", {true, "virtio_gpu", kMesaGpuDevice}, false},
      {"a vendor driver that tells neither", {true, "", ""}, false},
      {"a vendor device without the software mark", {true, "", "EGL_NV_device_cuda EGL_EXT_device_drm"}, false},
      {"a name that only contains the software one", {true, "swrast_gpu", "EGL_MESA_device_softwareish"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(renders_in_software(c.facts), c.software) << c.what;
}

}  // namespace
