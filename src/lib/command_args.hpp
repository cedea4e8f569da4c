// Taking a command's page arguments out of an invocation, by key and JSON type.
#pragma once

#include "shell/invocation.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace clw::lib {

enum class ArgKind { text, boolean, text_list };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

using ArgValue = std::variant<std::string, bool, std::vector<std::string>>;

// The argument `spec.key` of `command`: the member of that key when it has the accepted JSON type
// (a string; true or false; an array of strings only), converted; otherwise the shell's
// invalid-argument text, which names the command and the key and says what is wrong.
std::expected<ArgValue, std::string> take_argument(std::string_view command, const shell::InvokeBody& body,
                                                   const ArgSpec& spec);

// Every argument in order; stops at the first that cannot be taken and answers its error.
std::expected<std::vector<ArgValue>, std::string> take_arguments(std::string_view command,
                                                                 const shell::InvokeBody& body,
                                                                 const std::vector<ArgSpec>& specs);

}  // namespace clw::lib
