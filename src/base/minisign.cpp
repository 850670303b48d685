/*
 * Checks minisign signatures from base64 text in stages. Strict base64 decoding turns each file
 * back into text, and lines_of splits it. The parsers then pull fixed-size fields out of the
 * second line, and of the fourth line for signatures. minisign_verify checks the key id, the file
 * signature (over the bytes, or over their BLAKE2b-512 digest for "ED"), and then the global
 * signature. verify_minisign chains these stages and maps each failure to one MinisignFailure.
 */
#include "base/minisign.hpp"

#include <cstring>
#include <vector>

#include "base/crypto.hpp"
#include "base/utf8.hpp"

namespace zorla::base {

namespace {

constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// The lines of a text, each without its line feed and a carriage return before it.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Strips a CRLF ending as well as a plain LF, so files written on any platform split alike.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A final line without a line feed is still kept. Text ending in "\n" yields no empty last
    // line, because the loop stops once the text is empty.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes one base64 line that must hold exactly `out.size()` bytes.
template <size_t N>
bool decode_exact(std::string_view text, std::array<uint8_t, N>& out) {
  auto bytes = decode_base64(text);
  // The length must match exactly, so a blob one byte short or long is refused rather than
  // truncated or zero-filled.
  if (!bytes || bytes->size() != N) return false;
  std::memcpy(out.data(), bytes->data(), N);
  return true;
}

// The value of one base64 character, or -1 outside the standard alphabet.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Unpadded base64 is refused: its length is never a multiple of 4 once the "=" fill is left out.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t fill = 0;
  while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  const std::string_view digits = text.substr(0, text.size() - fill);
  std::string out;
  out.reserve(digits.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int held = 0;
  for (const char c : digits) {
    const int value = base64_value(c);
    if (value < 0) return std::nullopt;  // also a third "=" or one in the middle
    // Bits accumulate six at a time, and a byte is emitted whenever eight are held. For example,
    // "TQ==" gives digits 19 and 16, so bits = 1232 and held = 12. That emits (1232 >> 4) & 0xFF =
    // 77 and leaves 4 spare bits, which must be zero.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // The bits left over after the last whole byte must be zero, so each text has one decoding.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2) return std::nullopt;
  // 42 bytes: the two-byte "Ed", then the 8-byte key id at offset 2, then the 32-byte key at
  // offset 10.
  std::array<uint8_t, 42> raw{};
  if (!decode_exact(lines[1], raw) || raw[0] != 'E' || raw[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw.data() + 10, key.key.size());
  return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4) return std::nullopt;
  // 74 bytes: the two algorithm bytes, the 8-byte key id at offset 2, and the 64-byte signature at
  // offset 10.
  std::array<uint8_t, 74> raw{};
  if (!decode_exact(lines[1], raw)) return std::nullopt;
  MinisignSignature signature;
  std::memcpy(signature.algorithm.data(), raw.data(), 2);
  if (signature.algorithm[0] != 'E' ||
      (signature.algorithm[1] != 'd' && signature.algorithm[1] != 'D')) {
    return std::nullopt;
  }
  std::memcpy(signature.key_id.data(), raw.data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), raw.data() + 10, signature.signature.size());
  if (!lines[2].starts_with(TRUSTED_PREFIX)) return std::nullopt;
  // The comment is kept byte for byte after the prefix, trailing blanks included, because the
  // global signature covers exactly these bytes.
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  if (!decode_exact(lines[3], signature.global_signature)) return std::nullopt;
  return signature;
}

bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::string_view bytes, const Blake2bDigest* digest) {
  // A signature made with another key is refused before any Ed25519 work is done.
  if (signature.key_id != key.key_id) return false;
  if (signature.algorithm[1] == 'D') {
    Blake2bDigest computed{};
    // The caller's digest is trusted to be that of `bytes`; hashing happens here only when none is
    // given.
    if (!digest) {
      Blake2b512 hash;
      hash.update(bytes);
      computed = hash.finish();
      digest = &computed;
    }
    // For "ED", the Ed25519 message is the 64 raw digest bytes, not the file.
    const std::string_view prehashed(reinterpret_cast<const char*>(digest->data()), digest->size());
    if (!ed25519_verify(signature.signature, prehashed, key.key)) return false;
  } else if (!ed25519_verify(signature.signature, bytes, key.key)) {
    return false;
  }
  // The global signature binds the trusted comment to this signature, so an edited comment
  // fails even though the file's own signature still holds.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  // The global message is the 64 signature bytes followed directly by the comment, with no
  // separator.
  global_message += signature.trusted_comment;
  return ed25519_verify(signature.global_signature, global_message, key.key);
}

std::expected<void, MinisignFailure> verify_minisign(std::string_view bytes,
                                                     std::string_view signature_base64,
                                                     std::string_view public_key_base64,
                                                     const Blake2bDigest* digest) {
  const auto key_text = decode_base64(public_key_base64);
  if (!key_text || !is_utf8(*key_text)) return std::unexpected(MinisignFailure::bad_key);
  const auto signature_text = decode_base64(signature_base64);
  if (!signature_text || !is_utf8(*signature_text)) {
    return std::unexpected(MinisignFailure::unreadable_signature);
  }
  const auto key = parse_minisign_public_key(*key_text);
  if (!key) return std::unexpected(MinisignFailure::bad_key);
  const auto signature = parse_minisign_signature(*signature_text);
  if (!signature) return std::unexpected(MinisignFailure::unreadable_signature);
  if (!minisign_verify(*key, *signature, bytes, digest)) {
    return std::unexpected(MinisignFailure::check_failed);
  }
  return {};
}

}  // namespace zorla::base
