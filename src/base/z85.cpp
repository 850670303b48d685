/*
 * Turns bytes into text, reading each four as a big-endian 32-bit value and writing it as five
 * base-85 digits from a fixed table; other lengths are refused.
 */
#include "base/z85.hpp"

#include <cstdint>

namespace zorla::base {

namespace {
constexpr char ALPHABET[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(sizeof(ALPHABET) == 86);
}  // namespace

std::optional<std::string> z85_encode(std::span<const std::byte> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t value = 0;
    for (size_t k = 0; k < 4; ++k) value = value << 8 | std::to_integer<uint32_t>(bytes[i + k]);
    char group[5];
    // Filled from the end, so the most significant digit comes first.
    for (int k = 4; k >= 0; --k) {
      group[k] = ALPHABET[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

}  // namespace zorla::base
