// A window icon as the shell takes it: RGBA pixels, 8 bits per channel, rows from top to bottom.
// It refers to the pixels where they lie (constant data of the executable); it never owns them.
#pragma once

#include <cstdint>
#include <span>

namespace clw::shell {

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace clw::shell
