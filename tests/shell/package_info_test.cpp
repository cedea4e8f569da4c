/*
 * Checks the version parser from both sides: valid texts must give the expected parts and be
 * written back unchanged, and invalid ones must give an error with a text.
 */
#include "shell/package_info.hpp"

#include <gtest/gtest.h>

namespace clw::shell {
namespace {

TEST(SemanticVersion, ParsesValidVersionsAndWritesThemBack) {
  // Each version lists major, minor, patch, pre-release and build. A hyphen after the `+` belongs
  // to the build, as in `001.sha-5114f85`, and a build part may start with zeros.
  // 18446744073709551615 is the largest value 64 bits hold.
  const struct {
    std::string text;
    SemanticVersion version;
  } cases[] = {
      {"1.0.0", {1, 0, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+001.sha-5114f85", {1, 0, 0, "", "001.sha-5114f85"}},
      {"1.0.0-rc.1+build.1-x", {1, 0, 0, "rc.1", "build.1-x"}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semantic_version(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.version) << c.text;
    EXPECT_EQ(to_string(*parsed), c.text);
  }
}

TEST(SemanticVersion, RefusesTextsThatAreNotVersions) {
  // Leading zeros are refused in the three numbers and in a numeric pre-release part such as `01`.
  // Empty parts, surrounding spaces and a second `+` fail too, as does 18446744073709551616, one
  // past the 64-bit range.
  for (const char* text : {"",
                           "1",
                           "1.0",
                           "1.0.0.0",
                           "01.0.0",
                           "1.00.0",
                           "1.0.00",
                           "v1.0.0",
                           " 1.0.0",
                           "1.0.0 ",
                           "1.0.0-",
                           "1.0.0+",
                           "1.0.0-a..b",
                           "1.0.0-01",
                           "1.0.0-a_b",
                           "1.0.0+a+b",
                           "1.-1.0",
                           "a.b.c",
                           "18446744073709551616.0.0",
                           "1..0"}) {
    const auto parsed = parse_semantic_version(text);
    ASSERT_FALSE(parsed.has_value()) << '"' << text << '"';
    EXPECT_FALSE(parsed.error().empty());
  }
}

}  // namespace
}  // namespace clw::shell
