// Clipwarden's package information and its default window icon, the two members of the
// application context that describe the program itself.
#pragma once

#include "shell/package_info.hpp"
#include "shell/window_icon.hpp"

namespace clw::lib {

// Name "Clipwarden", version 1.0.0 parsed from its text, the makers, a one-line description
// and the package name "clipwarden".
shell::PackageInfo package_info();

// The 16 x 16 television of the application icon, opaque RGBA, compiled into the executable.
shell::WindowIcon default_window_icon();

}  // namespace clw::lib
