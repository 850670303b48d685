// The two Ed25519 operations the test signer needs, from the crypto library of the build
// (libsodium on Linux, libgcrypt on Windows).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorla::test {

// A fresh random key pair; the secret key is the 32-byte seed followed by the public key.
void make_ed25519_key_pair(std::array<uint8_t, 32>& public_key,
                           std::array<uint8_t, 64>& secret_key);

// The 64-byte signature of `message`.
std::string ed25519_sign(std::string_view message, const std::array<uint8_t, 64>& secret_key);

}  // namespace zorla::test
