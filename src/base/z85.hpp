// Z85: the printable encoding of binary data in groups of four bytes (ZeroMQ RFC 32).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace zorla::base {

// Five characters for every four bytes, most significant digit first; nothing when the length is
// not a multiple of four.
std::optional<std::string> z85_encode(std::span<const std::byte> bytes);

}  // namespace zorla::base
