// The answer of a command whose body has not been written yet.
#pragma once

#include "lib/commands.hpp"

#include <string>

namespace clw::lib {

inline CommandResult not_built_yet(const std::string& command) {
  return std::unexpected(command + " is not built yet");
}

}  // namespace clw::lib
