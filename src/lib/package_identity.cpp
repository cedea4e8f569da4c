#include "lib/package_identity.hpp"

#include <array>
#include <stdexcept>

namespace clw::lib {

// Generated at build time from app/icons/window-icon-16.rgba.
extern const std::array<std::uint8_t, 16 * 16 * 4> window_icon_16_rgba;

shell::PackageInfo package_info() {
  // A fixed text that always parses; a failure here is a defect of the program, and the start
  // stops on the exception.
  auto version = shell::parse_semantic_version("1.0.0");
  if (!version) throw std::logic_error("the package version does not parse: " + version.error());
  return shell::PackageInfo{
      .name = "Clipwarden",
      .version = std::move(*version),
      .authors = {"Clipwarden developers"},
      .description = "Clipwarden - A portable retro pixel downloader for YouTube",
      .package_name = "clipwarden",
  };
}

shell::WindowIcon default_window_icon() {
  return {.rgba = window_icon_16_rgba, .width = 16, .height = 16};
}

}  // namespace clw::lib
