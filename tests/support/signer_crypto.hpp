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

// h = SHA-512(R || A || message) modulo the group order, little-endian.
std::array<uint8_t, 32> ed25519_challenge(std::string_view r, std::string_view a,
                                          std::string_view message);

// A signature whose R is `r`, given as bytes, with s = nonce + h * (the secret scalar). It meets
// the group equation whenever `r` encodes [nonce]B, however `r` is written: the way to make
// signatures whose only fault is the encoding of R.
std::string ed25519_sign_with_r(std::string_view message, const std::array<uint8_t, 64>& secret_key,
                                const std::array<uint8_t, 32>& r,
                                const std::array<uint8_t, 32>& nonce);

}  // namespace zorla::test
