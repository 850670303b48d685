/*
 * Checks Ed25519 signatures and computes a streaming BLAKE2b hash on libsodium. Verification and
 * the hash's constructor both start the library before use. A Blake2b512 keeps its hash state
 * behind a pointer, takes any number of update calls, then one finish that writes the digest.
 */
#include <sodium.h>

#include <cstdlib>

#include "base/crypto.hpp"
#include "base/minisign.hpp"

namespace zorla::base {

namespace {

void init_sodium() {
  // Safe to call from any thread and more than once; failing means no usable crypto at all.
  if (sodium_init() < 0) std::abort();
}

}  // namespace

bool ed25519_verify(const std::array<uint8_t, 64>& signature, std::string_view message,
                    const std::array<uint8_t, 32>& key) {
  init_sodium();
  // Detached form: the 64-byte signature is checked against the message as given, and only a
  // return of 0 counts as valid.
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

struct Blake2b512::State {
  crypto_generichash_state hash;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  init_sodium();
  // A null key of length 0 leaves the hash unkeyed.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view bytes) {
  crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

Blake2bDigest Blake2b512::finish() {
  Blake2bDigest digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return digest;
}

}  // namespace zorla::base
