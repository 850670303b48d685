/*
 * Builds minisign public key and signature files from a fresh test Ed25519 key pair, with base64
 * as the files and a release carry them.
 */
#include "support/minisign_signer.hpp"

#include <algorithm>
#include <span>

#include "base/minisign.hpp"
#include "platform/system.hpp"
#include "support/signer_crypto.hpp"

namespace zorla::test {

namespace {

std::string bytes_of(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    uint32_t group = 0;
    const size_t take = std::min<size_t>(3, bytes.size() - at);
    for (size_t i = 0; i < 3; ++i) {
      group = (group << 8) | (i < take ? static_cast<uint8_t>(bytes[at + i]) : 0u);
    }
    for (size_t i = 0; i < 4; ++i) {
      // For a tail of `take` bytes, take + 1 characters carry data and the rest are "="; e.g., one
      // byte "M" gives "TQ==", two bytes "Ma" give "TWE=".
      out.push_back(i <= take ? ALPHABET[(group >> (18 - 6 * i)) & 0x3F] : '=');
    }
  }
  return out;
}

MinisignKey::MinisignKey() {
  make_ed25519_key_pair(public_key_, secret_key_);
  platform::fill_random(std::as_writable_bytes(std::span(key_id_)));
}

std::string MinisignKey::public_key_file() const {
  // The raw key is the two-byte algorithm tag, the 8-byte key id and the 32-byte public key.
  const std::string raw =
      "Ed" + bytes_of(key_id_.data(), key_id_.size()) + bytes_of(public_key_.data(), 32);
  return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
}

std::string MinisignKey::signature_file(std::string_view bytes, bool prehashed,
                                        std::string_view trusted_comment) const {
  std::string signature;
  if (prehashed) {
    base::Blake2b512 hash;
    hash.update(bytes);
    const base::Blake2bDigest digest = hash.finish();
    // A prehashed signature signs the BLAKE2b-512 digest of the bytes rather than the bytes
    // themselves.
    signature = ed25519_sign(bytes_of(digest.data(), digest.size()), secret_key_);
  } else {
    signature = ed25519_sign(bytes, secret_key_);
  }
  const std::string raw =
      std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id_.data(), key_id_.size()) + signature;
  // The global signature covers the signature together with the trusted comment, so changing the
  // comment makes the check fail.
  const std::string global = ed25519_sign(signature + std::string(trusted_comment), secret_key_);
  return "untrusted comment: signature from minisign secret key\n" + base64(raw) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
}

}  // namespace zorla::test
