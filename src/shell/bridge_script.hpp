// The script that the shell injects, at document start, into the top frame of its own pages: the
// page's internal bridge object `window.__CLIPWARDEN_INTERNALS__` (invoke, transformCallback,
// unregisterCallback), bound to the command channel with this run's key.
#pragma once

#include <string>
#include <string_view>

namespace clw::shell {

inline constexpr std::string_view kChannelName = "clipwarden";
inline constexpr std::string_view kOrigin = "clipwarden://localhost";

std::string bridge_script(std::string_view channel_key);

// A fresh random key for this run (64 hex digits).
std::string make_channel_key();

}  // namespace clw::shell
