/*
 * Checks the Z85 encoder against fixed vectors and the command key built on it. Keys must be 20
 * characters from the Z85 alphabet, differ on every draw, and compare equal only when whole.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "base/z85.hpp"
#include "shell/command_key.hpp"

namespace zorla {
namespace {

// Turns small integers into std::byte so the test vectors can be written as hex literals.
std::vector<std::byte> bytes(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// Z85 turns each four bytes into five characters, so 8 bytes give 10, 32 give 40 and none give an
// empty string. Three bytes, not a multiple of four, give no result.
TEST(Z85, MatchesTheReferenceVectors) {
  EXPECT_EQ(base::z85_encode(bytes({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B})),
            "HelloWorld");
  EXPECT_EQ(
      base::z85_encode(bytes({0x8E, 0x0B, 0xDD, 0x69, 0x76, 0x28, 0xB9, 0x1D, 0x8F, 0x24, 0x55,
                              0x87, 0xEE, 0x95, 0xC5, 0xB0, 0x4D, 0x48, 0x96, 0x3F, 0x79, 0x25,
                              0x98, 0x77, 0xB4, 0x9C, 0xD9, 0x06, 0x3A, 0xEA, 0xD3, 0xB7})),
      "JTKVSB%%)wK0E.X)V>+}o?pNmC{O&4W4b!Ni{Lh6");
  EXPECT_EQ(base::z85_encode(bytes({0, 0, 0, 0})), "00000");
  EXPECT_EQ(base::z85_encode(bytes({})), "");
  EXPECT_FALSE(base::z85_encode(bytes({1, 2, 3})));
}

// Twenty characters are four five-character groups, so each key carries 16 bytes; 50 draws must
// give 50 distinct keys.
TEST(CommandKey, IsTwentyZ85CharactersAndNewEachTime) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string key = shell::draw_command_key();
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// A key one character short and one differing only in its last character are both rejected.
TEST(CommandKey, ComparesWholeKeys) {
  EXPECT_TRUE(shell::same_key("abcdefghij0123456789", "abcdefghij0123456789"));
  EXPECT_FALSE(shell::same_key("abcdefghij0123456789", "abcdefghij012345678"));
  EXPECT_FALSE(shell::same_key("abcdefghij0123456789", "abcdefghij012345678X"));
  EXPECT_FALSE(shell::same_key("abcdefghij0123456789", ""));
}

}  // namespace
}  // namespace zorla
