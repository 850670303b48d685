// Strict base64 and minisign signature checking (Ed25519 over the file, or over its BLAKE2b-512
// digest, plus the global signature that binds the trusted comment).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorla::base {

// The BLAKE2b-512 digest that a prehashed ("ED") signature covers.
using Blake2bDigest = std::array<uint8_t, 64>;

// BLAKE2b-512 over bytes given in pieces, so a caller can hash a download as it arrives.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::string_view bytes);
  Blake2bDigest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Standard-alphabet base64, strictly: "=" fill exactly as the length requires, zero spare bits,
// and no character outside the alphabet (no white space, no line break).
std::optional<std::string> decode_base64(std::string_view text);

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<uint8_t, 2> algorithm{};  // "Ed": over the file itself; "ED": over its digest
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The text of a public key file: an untrusted comment line, then the base64 of "Ed", the key id
// and the Ed25519 key.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The text of a signature file: an untrusted comment line, the base64 of the algorithm, key id
// and signature, the "trusted comment: " line, and the base64 of the global signature.
std::optional<MinisignSignature> parse_minisign_signature(std::string_view text);

// True when the key ids match, the signature covers `bytes` and the global signature covers the
// signature and the trusted comment. `digest`, when given, is the BLAKE2b-512 of `bytes`
// computed already; a prehashed signature is then checked against it without hashing again.
bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::string_view bytes, const Blake2bDigest* digest = nullptr);

enum class MinisignFailure {
  bad_key,               // the key is not base64 of UTF-8 text, or not a minisign public key
  unreadable_signature,  // the same for the signature
  check_failed,          // well-formed, but it does not verify the bytes
};

// Both texts are the base64 of the whole file (lines included). Checks run in this order: key
// decoding, signature decoding, key parsing, signature parsing, verification. Neither text is
// trimmed here. `digest` as for minisign_verify.
std::expected<void, MinisignFailure> verify_minisign(std::string_view bytes,
                                                     std::string_view signature_base64,
                                                     std::string_view public_key_base64,
                                                     const Blake2bDigest* digest = nullptr);

}  // namespace zorla::base
