// Building the application context from the build-time data (runs on the context thread).
#pragma once

#include "shell/app_context.hpp"

namespace clw::lib {

// The complete context: configuration, package information, permissions, window icon and the
// embedded files. Throws only when its fixed data cannot be parsed.
shell::AppContext inner(shell::AssetTable assets);

}  // namespace clw::lib
