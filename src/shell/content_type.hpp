// The content type that a request path's extension names, for serving embedded files.
#pragma once

#include <string_view>

namespace clw::shell {

std::string_view content_type_for(std::string_view path);

}  // namespace clw::shell
