/*
 * Checks parse_semver and compare_semver against the strict semantic-version grammar. The first
 * test round-trips valid texts through text() and rejects malformed ones. The second walks an
 * ascending list pair by pair to fix precedence.
 */
#include <gtest/gtest.h>

#include "base/semver.hpp"

namespace zorla::base {
namespace {

TEST(SemVer, ParsesTheStrictFormAndWritesItBack) {
  // The accepted forms include a major equal to the largest 64-bit unsigned value, and prerelease
  // identifiers made only of hyphens. text() must give each input back unchanged, build metadata
  // included.
  for (const char* text : {"0.1.7", "0.1.8-rc.1", "1.2.3-alpha.10.beta+build.7", "1.0.0+20240101",
                           "18446744073709551615.0.0", "1.0.0-x-y-z.--"}) {
    const auto version = parse_semver(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(version->text(), text);
  }
  // The rejected forms cover a missing part, an extra part, a prefix, and leading zeros in a core
  // number or a numeric prerelease identifier. They also cover an empty or underscored identifier,
  // a sign left with nothing after it, surrounding spaces, a major one past the 64-bit maximum, a
  // negative part and a second plus.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03",
                           "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", " 1.2.3",
                           "1.2.3 ", "18446744073709551616.0.0", "1.-2.3", "1.2.3+a+b"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

// The ascending list shows that a prerelease is below its release, and that numeric identifiers
// compare as numbers (beta.2 before beta.11). It also shows that a numeric identifier is below an
// alphanumeric one, and that a shorter identifier list is below a longer one it begins.
TEST(SemVer, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ascending[] = {"0.1.6",        "0.1.7-alpha",   "0.1.7-alpha.1", "0.1.7-alpha.beta",
                             "0.1.7-beta.2", "0.1.7-beta.11", "0.1.7-rc.1",    "0.1.7",
                             "0.1.8",        "0.1.10",        "0.2.0",         "1.0.0"};
  // Each adjacent pair is checked in both directions, so the comparison must be antisymmetric as
  // well as ordered.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = parse_semver(ascending[i]).value();
    const auto higher = parse_semver(ascending[i + 1]).value();
    EXPECT_EQ(compare_semver(lower, higher), std::strong_ordering::less) << ascending[i];
    EXPECT_EQ(compare_semver(higher, lower), std::strong_ordering::greater) << ascending[i];
  }
  // Build metadata never counts.
  EXPECT_EQ(compare_semver(parse_semver("0.1.7+a").value(), parse_semver("0.1.7+b").value()),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace zorla::base
