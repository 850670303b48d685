/*
 * Computes Ed25519 key pairs and signatures with libgcrypt's curve and big-number calls. expand
 * hashes the 32-byte seed in a secret key's first half into the clamped scalar and the nonce
 * prefix, and every signing function calls it. Signing reads the public key from the secret key's
 * second half, which make_ed25519_key_pair fills. Each signature is R followed by s, both 32 bytes
 * little-endian, with s = nonce + h * scalar modulo the group order.
 */
#include <gcrypt.h>

#include <algorithm>
#include <span>

#include "base/crypto_gcrypt.hpp"
#include "platform/system.hpp"
#include "support/signer_crypto.hpp"

namespace zorla::test {

namespace {

using namespace base::gcrypt;

std::string_view text(const uint8_t* bytes, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

// SHA-512 of the seed: the clamped secret scalar from its first half, the nonce prefix in the
// second.
struct Expanded {
  Mpi scalar;
  std::array<uint8_t, 32> prefix{};
};

Expanded expand(const uint8_t* seed) {
  std::array<uint8_t, 64> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA512, digest.data(), seed, 32);
  // Clamping clears the three low bits, so the scalar is a multiple of 8, and it clears bit 255
  // and sets bit 254.
  digest[0] &= 248;
  digest[31] &= 127;
  digest[31] |= 64;
  Expanded expanded{from_le(digest.data(), 32), {}};
  std::copy_n(digest.begin() + 32, 32, expanded.prefix.begin());
  return expanded;
}

}  // namespace

void make_ed25519_key_pair(std::array<uint8_t, 32>& public_key,
                           std::array<uint8_t, 64>& secret_key) {
  const Context curve = ed25519_curve();
  // Only the seed half is random; the second half is overwritten with the public key below.
  platform::fill_random(std::as_writable_bytes(std::span(secret_key).first(32)));
  const Expanded expanded = expand(secret_key.data());
  const Point g(gcry_mpi_ec_get_point("g", curve.get(), 1));
  Point a = new_point();
  gcry_mpi_ec_mul(a.get(), expanded.scalar.get(), g.get(), curve.get());
  public_key = encode_point(a.get(), curve.get());
  std::copy(public_key.begin(), public_key.end(), secret_key.begin() + 32);
}

std::string ed25519_sign(std::string_view message, const std::array<uint8_t, 64>& secret_key) {
  const Context curve = ed25519_curve();
  const Expanded expanded = expand(secret_key.data());
  const Mpi order(gcry_mpi_ec_get_mpi("n", curve.get(), 1));
  const Point g(gcry_mpi_ec_get_point("g", curve.get(), 1));

  // The nonce hashes the prefix with the message, so the same key and message always give the same
  // R.
  const Mpi nonce = hash_scalar({text(expanded.prefix.data(), 32), message}, curve.get());
  Point r = new_point();
  gcry_mpi_ec_mul(r.get(), nonce.get(), g.get(), curve.get());
  const auto r_bytes = encode_point(r.get(), curve.get());
  const Mpi h = hash_scalar({text(r_bytes.data(), 32), text(secret_key.data() + 32, 32), message},
                            curve.get());
  Mpi s = new_mpi();
  // mulm and then addm each reduce modulo the order, so s ends below the order.
  gcry_mpi_mulm(s.get(), h.get(), expanded.scalar.get(), order.get());
  gcry_mpi_addm(s.get(), s.get(), nonce.get(), order.get());
  const auto s_bytes = to_le32(s.get());
  return std::string(text(r_bytes.data(), 32)) + std::string(text(s_bytes.data(), 32));
}

std::array<uint8_t, 32> ed25519_challenge(std::string_view r, std::string_view a,
                                          std::string_view message) {
  const Context curve = ed25519_curve();
  return to_le32(hash_scalar({r, a, message}, curve.get()).get());
}

std::string ed25519_sign_with_r(std::string_view message, const std::array<uint8_t, 64>& secret_key,
                                const std::array<uint8_t, 32>& r,
                                const std::array<uint8_t, 32>& nonce) {
  const Context curve = ed25519_curve();
  const Expanded expanded = expand(secret_key.data());
  const Mpi order(gcry_mpi_ec_get_mpi("n", curve.get(), 1));
  const Mpi h =
      hash_scalar({text(r.data(), 32), text(secret_key.data() + 32, 32), message}, curve.get());
  Mpi s = new_mpi();
  gcry_mpi_mulm(s.get(), h.get(), expanded.scalar.get(), order.get());
  // R is hashed exactly as the caller wrote it, not re-encoded from a point, and addm reduces the
  // given nonce modulo the order.
  gcry_mpi_addm(s.get(), s.get(), from_le(nonce.data(), 32).get(), order.get());
  const auto s_bytes = to_le32(s.get());
  return std::string(text(r.data(), 32)) + std::string(text(s_bytes.data(), 32));
}

}  // namespace zorla::test
