// The Windows side of the tool search that tests look into (internal to src/platform).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clw::platform::windows {

// What `where` printed, read as a path: the first line (up to the first line feed, without one
// carriage return before it), decoded as UTF-8 with U+FFFD for invalid bytes and trimmed of
// Unicode white space. None when there is no first line or nothing is left of it.
std::optional<std::string> where_first_path(std::string_view output);

}  // namespace clw::platform::windows
