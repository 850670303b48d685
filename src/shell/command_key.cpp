/*
 * Draws the per-run key as Z85 text of 16 random bytes and compares keys against it.
 */
#include "shell/command_key.hpp"

#include <array>
#include <cstddef>

#include "base/z85.hpp"
#include "platform/system.hpp"

namespace zorla::shell {

std::string draw_command_key() {
  std::array<std::byte, 16> bytes;
  platform::fill_random(bytes);
  return *base::z85_encode(bytes);
}

bool same_key(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Differences are OR-ed together rather than returned at once, so equal-length texts always
    // run the whole loop.
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return diff == 0;
}

}  // namespace zorla::shell
