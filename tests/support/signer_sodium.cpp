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

}  // namespace zorla::test
