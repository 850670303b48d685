// The signature primitive the minisign checks rest on, from the crypto library the platform's
// build links: libsodium on Linux, libgcrypt on Windows. The BLAKE2b-512 hash (Blake2b512 in
// minisign.hpp) comes from the same file.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zorla::base {

// True when `signature` is a valid Ed25519 signature of `message` under `key`.
bool ed25519_verify(const std::array<uint8_t, 64>& signature, std::string_view message,
                    const std::array<uint8_t, 32>& key);

}  // namespace zorla::base
