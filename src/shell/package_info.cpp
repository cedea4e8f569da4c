/*
 * Splits a version text such as "1.2.3-rc.1+b5" into three numbers, a pre-release part and build
 * data, and joins them again. Parsing cuts the optional parts off the end first, so that only the
 * dotted numbers remain to be split. Each part is checked as it is cut off, and a failure comes
 * back as an error text naming the part. Since leading zeros in the numbers and empty identifiers
 * are refused, writing out a parsed version gives the same text again.
 */
#include "shell/package_info.hpp"

#include <charconv>

namespace clw::shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_character(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty text as well, so callers rule that out themselves.
bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// One of the three numbers: digits without a leading zero, within 64 bits.
std::expected<std::uint64_t, std::string> parse_number(std::string_view text,
                                                       std::string_view what) {
  if (text.empty() || !all_digits(text))
    return std::unexpected("the " + std::string(what) + " is not a number");
  // A lone "0" passes; "01" does not.
  if (text.size() > 1 && text[0] == '0') {
    return std::unexpected("the " + std::string(what) + " has a leading zero");
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, overflow is what can fail here: 18446744073709551615 still fits, one
  // more does not.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected("the " + std::string(what) + " is too large");
  }
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; in a pre-release part a numeric
// identifier has no leading zero.
std::expected<void, std::string> check_identifiers(std::string_view text, std::string_view what,
                                                   bool numeric_without_leading_zero) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view identifier =
        text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Catches an empty text and a leading, doubled or trailing dot. After a trailing dot `start`
    // equals the text's size, which `substr` still accepts.
    if (identifier.empty())
      return std::unexpected("the " + std::string(what) + " has an empty identifier");
    for (const char c : identifier) {
      if (!is_identifier_character(c)) {
        return std::unexpected("the " + std::string(what) + " has a character that is not allowed");
      }
    }
    // "0" and "01a" pass, "01" is refused; build data may hold "01".
    if (numeric_without_leading_zero && identifier.size() > 1 && identifier[0] == '0' &&
        all_digits(identifier)) {
      return std::unexpected("the " + std::string(what) + " has a number with a leading zero");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  // Build data goes first because it may contain hyphens: in "1.0.0+a-b" the hyphen must not start
  // a pre-release part. A second '+' lands in the build data and fails the character check.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (auto checked = check_identifiers(version.build, "build data", false); !checked) {
      return std::unexpected(checked.error());
    }
    rest = rest.substr(0, plus);
  }
  // The first hyphen splits, so "1.0.0-rc-1" has the pre-release part "rc-1".
  if (const std::size_t minus = rest.find('-'); minus != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(minus + 1));
    if (auto checked = check_identifiers(version.pre_release, "pre-release part", true); !checked) {
      return std::unexpected(checked.error());
    }
    rest = rest.substr(0, minus);
  }
  const std::size_t first_dot = rest.find('.');
  const std::size_t second_dot =
      first_dot == std::string_view::npos ? first_dot : rest.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) {
    return std::unexpected(std::string("a version needs major, minor and patch numbers"));
  }
  auto major = parse_number(rest.substr(0, first_dot), "major version");
  auto minor =
      parse_number(rest.substr(first_dot + 1, second_dot - first_dot - 1), "minor version");
  auto patch = parse_number(rest.substr(second_dot + 1), "patch version");
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string to_string(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  // An empty part counts as absent and gets no separator.
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace clw::shell
