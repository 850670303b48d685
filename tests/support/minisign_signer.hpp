// Test-only minisign keys, to sign downloads the way a release is signed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorla::test {

// Standard base64 with "=" fill.
std::string base64(std::string_view bytes);

class MinisignKey {
 public:
  // A fresh random key pair with a random key id.
  MinisignKey();

  // The public key file's text, and its base64 as an app record carries it.
  std::string public_key_file() const;
  std::string public_key_base64() const { return base64(public_key_file()); }

  // A signature file's text over `bytes`: prehashed ("ED") or legacy ("Ed").
  std::string signature_file(std::string_view bytes, bool prehashed = true,
                             std::string_view trusted_comment = "timestamp:1700000000") const;
  // Its base64, as a release document carries it.
  std::string sign(std::string_view bytes, bool prehashed = true) const {
    return base64(signature_file(bytes, prehashed));
  }

 private:
  std::array<uint8_t, 8> key_id_{};
  std::array<uint8_t, 32> public_key_{};
  std::array<uint8_t, 64> secret_key_{};
};

}  // namespace zorla::test
