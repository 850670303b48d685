#include "support/minisign_signer.hpp"

#include <sodium.h>

#include <stdexcept>

namespace zorla::test {

namespace {

std::string bytes_of(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string detached(std::string_view message, const std::array<uint8_t, 64>& secret_key) {
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key.data());
  return bytes_of(signature.data(), signature.size());
}

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

MinisignKey::MinisignKey() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string MinisignKey::public_key_file() const {
  const std::string raw =
      "Ed" + bytes_of(key_id_.data(), key_id_.size()) + bytes_of(public_key_.data(), 32);
  return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
}

std::string MinisignKey::signature_file(std::string_view bytes, bool prehashed,
                                        std::string_view trusted_comment) const {
  std::string signature;
  if (prehashed) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    signature = detached(bytes_of(digest.data(), digest.size()), secret_key_);
  } else {
    signature = detached(bytes, secret_key_);
  }
  const std::string raw =
      std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id_.data(), key_id_.size()) + signature;
  const std::string global = detached(signature + std::string(trusted_comment), secret_key_);
  return "untrusted comment: signature from minisign secret key\n" + base64(raw) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
}

}  // namespace zorla::test
