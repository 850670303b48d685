/*
 * Gives the same four Ed25519 operations through libsodium. Key pairs and ordinary signatures come
 * straight from crypto_sign. The challenge and the signature with a chosen R are built from
 * libsodium's SHA-512 and scalar arithmetic. ed25519_sign_with_r recomputes the clamped scalar
 * from the seed in the secret key's first half and takes the public key from its second half.
 */
#include <sodium.h>

#include <stdexcept>

#include "support/signer_crypto.hpp"

namespace zorla::test {

void make_ed25519_key_pair(std::array<uint8_t, 32>& public_key,
                           std::array<uint8_t, 64>& secret_key) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_sign_keypair(public_key.data(), secret_key.data());
}

std::string ed25519_sign(std::string_view message, const std::array<uint8_t, 64>& secret_key) {
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key.data());
  return std::string(reinterpret_cast<const char*>(signature.data()), signature.size());
}

std::array<uint8_t, 32> ed25519_challenge(std::string_view r, std::string_view a,
                                          std::string_view message) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  for (const auto piece : {r, a, message}) {
    crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
  }
  std::array<uint8_t, 64> digest{};
  crypto_hash_sha512_final(&state, digest.data());
  std::array<uint8_t, 32> h{};
  // Reduces the 64-byte digest modulo the group order into the 32-byte little-endian h.
  crypto_core_ed25519_scalar_reduce(h.data(), digest.data());
  return h;
}

std::string ed25519_sign_with_r(std::string_view message, const std::array<uint8_t, 64>& secret_key,
                                const std::array<uint8_t, 32>& r,
                                const std::array<uint8_t, 32>& nonce) {
  const auto text = [](const uint8_t* bytes, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(bytes), size);
  };
  std::array<uint8_t, 64> expanded{};
  crypto_hash_sha512(expanded.data(), secret_key.data(), 32);
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;
  // h hashes r as given, so a verifier that hashes R's bytes as written finds the group equation
  // holds.
  const auto h = ed25519_challenge(text(r.data(), 32), text(secret_key.data() + 32, 32), message);
  std::array<uint8_t, 32> s{};
  // scalar_mul reads only the first 32 bytes of expanded, the clamped scalar; the prefix half is
  // unused here.
  crypto_core_ed25519_scalar_mul(s.data(), h.data(), expanded.data());
  crypto_core_ed25519_scalar_add(s.data(), s.data(), nonce.data());
  return std::string(text(r.data(), 32)) + std::string(text(s.data(), 32));
}

}  // namespace zorla::test
