// Minisign key and signature texts and the check of a message against them. The input is the
// key text, a NUL, the signature text, a NUL and the message. Both texts are read as the files
// themselves and, through the whole check, as the base64 a release carries. A check given the
// message's digest computed beforehand must agree with one that hashes the message itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/minisign.hpp"

namespace {

using namespace zorla::base;

// The text up to the next NUL (or the end), which is taken off `rest`.
std::string_view next_part(std::string_view& rest) {
  const size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view key_text = next_part(rest);
  const std::string_view signature_text = next_part(rest);
  const std::string_view message = rest;

  Blake2b512 hash;
  hash.update(message);
  const Blake2bDigest digest = hash.finish();

  const auto key = parse_minisign_public_key(key_text);
  const auto signature = parse_minisign_signature(signature_text);
  if (key && signature &&
      minisign_verify(*key, *signature, message) !=
          minisign_verify(*key, *signature, message, &digest)) {
    std::abort();
  }
  const auto checked = verify_minisign(message, signature_text, key_text);
  const auto checked_with_digest = verify_minisign(message, signature_text, key_text, &digest);
  if (checked.has_value() != checked_with_digest.has_value() ||
      (!checked && checked.error() != checked_with_digest.error())) {
    std::abort();
  }
  return 0;
}
