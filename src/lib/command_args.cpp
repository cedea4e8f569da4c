/*
 * Turns the JSON body of an invocation into typed values, in the order a command's specs list
 * them. For each spec, take_arguments calls take_argument, which looks up the key and has convert
 * check the JSON type. A failure from convert is a bare reason; take_argument wraps it with the
 * command and key before it goes back to the caller. Members that no spec names are ignored.
 */
#include "lib/command_args.hpp"


namespace clw::lib {

namespace {

using Json = nlohmann::ordered_json;

// Signed, unsigned and floating-point values have separate value_t tags; the default case gives
// them one name.
std::string_view json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "discarded";
    default: return "number";
  }
}

std::string_view expected_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::text: return "a string";
    case ArgKind::boolean: return "a boolean";
    case ArgKind::text_list: return "an array of strings";
  }
  return "";
}

std::expected<ArgValue, std::string> convert(const Json& value, ArgKind kind) {
  // Builds the text from the type found and the kind asked for: 5 for a text argument gives
  // "invalid type: number, expected a string".
  const auto wrong_type = [&] {
    return std::unexpected("invalid type: " + std::string(json_type_name(value)) + ", expected " +
                           std::string(expected_name(kind)));
  };
  switch (kind) {
    case ArgKind::text:
      if (!value.is_string()) return wrong_type();
      return value.get<std::string>();
    case ArgKind::boolean:
      if (!value.is_boolean()) return wrong_type();
      return value.get<bool>();
    case ArgKind::text_list: {
      if (!value.is_array()) return wrong_type();
      std::vector<std::string> texts;
      texts.reserve(value.size());
      // One wrong element refuses the whole list: ["a", 7] fails with "number at index 1". An
      // empty array passes and gives an empty list.
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string())
          return std::unexpected("invalid type: " + std::string(json_type_name(value[i])) + " at index " +
                                 std::to_string(i) + ", expected a string");
        texts.push_back(value[i].get<std::string>());
      }
      return texts;
    }
  }
  return wrong_type();
}

}  // namespace

std::expected<ArgValue, std::string> take_argument(std::string_view command, const shell::InvokeBody& body,
                                                   const ArgSpec& spec) {
  const auto* json = std::get_if<Json>(&body);
  if (!json)
    return std::unexpected(
        shell::invalid_args_text(command, spec.key, "the arguments were sent as raw bytes, expected a JSON object"));
  const auto member = json->is_object() ? json->find(std::string(spec.key)) : json->end();
  // A body that is an array or null gets the same missing-key text as an object without the key. A
  // key present with the value null goes on to convert and fails there as a wrong type.
  if (!json->is_object() || member == json->end())
    return std::unexpected(shell::invalid_args_text(
        command, spec.key, "command " + std::string(command) + " missing required key " + std::string(spec.key)));
  auto value = convert(*member, spec.kind);
  if (!value) return std::unexpected(shell::invalid_args_text(command, spec.key, value.error()));
  return value;
}

std::expected<std::vector<ArgValue>, std::string> take_arguments(std::string_view command,
                                                                 const shell::InvokeBody& body,
                                                                 const std::vector<ArgSpec>& specs) {
  std::vector<ArgValue> values;
  values.reserve(specs.size());
  for (const auto& spec : specs) {
    auto value = take_argument(command, body, spec);
    if (!value) return std::unexpected(std::move(value.error()));
    // Values are appended in spec order, so position i in the result belongs to specs[i]; command
    // bodies index by it.
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace clw::lib
