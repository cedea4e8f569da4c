/*
 * Looks up a path's last extension in a fixed table and falls back to a generic binary type.
 */
#include "shell/content_type.hpp"

#include <array>
#include <utility>

namespace clw::shell {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wav", "audio/wav"},
      {".txt", "text/plain"},
  }};
  const auto dot = path.rfind('.');
  // A slash after the last dot means that the dot belongs to a directory: "/v1.2/readme" has no
  // extension.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return "application/octet-stream";
  const auto extension = path.substr(dot);
  // The comparison is exact and includes the dot: "app.min.js" is looked up as ".js", while ".PNG"
  // finds nothing.
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return type;
  return "application/octet-stream";
}

}  // namespace clw::shell
