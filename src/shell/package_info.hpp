// What the application tells the shell about its package: the record from which the shell
// answers its built-in commands for the application's name and version.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace clw::shell {

// A semantic version (semver.org 2.0.0): major.minor.patch, an optional pre-release part after
// "-" and optional build data after "+", both kept as written.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  bool operator==(const SemanticVersion&) const = default;
};

// Parses the whole text; a failure names what is wrong.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// The version in its text form, "1.0.0" or "1.0.0-beta.2+build.5".
std::string to_string(const SemanticVersion& version);

struct PackageInfo {
  std::string name;  // the product name
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;  // the name of the executable's own package
};

}  // namespace clw::shell
