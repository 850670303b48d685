// Semantic versions: parsing, precedence and the canonical text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorla::base {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
  std::string build;                     // after "+"; never part of the order

  // "major.minor.patch", then "-" and the pre-release and "+" and the build when present.
  std::string text() const;
};

// A version in the strict form: three numbers without leading zeros, optional pre-release
// identifiers and build metadata of ASCII letters, digits and hyphens. Nothing otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: major, minor and patch as numbers; on a tie a version without a pre-release ranks
// above one with it, and pre-releases compare identifier by identifier (numbers as numbers and
// below words, words by their bytes, a shorter list below a longer one it begins).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace zorla::base
