// The desktop's default-application opener: hands a file (or anything else the desktop can open)
// to the application the user's system associates with it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace clw::platform {

// Succeeds once `target` has been handed on; whether the application then opens it is not
// learned. The started application is detached: nothing waits for it and no handle is kept.
// A failure carries the opener's own description, unchanged.
std::expected<void, std::string> open_with_default_application(const std::filesystem::path& target);

}  // namespace clw::platform
