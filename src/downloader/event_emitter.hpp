// How the download engine reports: a callback that sends one named event with a JSON payload to
// every page. The engine knows nothing of windows or web views; the shell supplies the callback.
// Emitting is fire-and-forget and may be called from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace clw::downloader {

// Ordered JSON keeps the payload's keys in the order they were written.
using EmitFn = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

}  // namespace clw::downloader
