// Lossy UTF-8 decoding of any bytes: the output is always well-formed UTF-8 (checked here by a
// decoder of the test's own, not the one under test), well-formed input comes back unchanged, and
// the text survives a trip through UTF-16 and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"

namespace {

// Well-formed UTF-8 by the table of well-formed byte sequences: the lead byte fixes how many
// continuation bytes follow and the range of the first of them.
bool well_formed(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = s[i];
    size_t count = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      count = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i - 1 < count) return false;
    for (size_t k = 1; k <= count; ++k) {
      const uint8_t next = s[i + k];
      const uint8_t min = k == 1 ? low : 0x80;
      const uint8_t max = k == 1 ? high : 0xBF;
      if (next < min || next > max) return false;
    }
    i += count + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorla::base;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = decode_utf8_lossy(bytes);
  if (!well_formed(text)) std::abort();
  const bool valid = well_formed(bytes);
  if (is_utf8(bytes) != valid) std::abort();
  if (valid && text != bytes) std::abort();
  // Each replacement stands for at least one byte, so the text never grows past three bytes
  // for each byte given.
  if (text.size() > 3 * bytes.size()) std::abort();
  if (utf16_to_utf8_lossy(utf8_to_utf16(text)) != text) std::abort();
  const auto trimmed = trim_unicode_space(text);
  if (!well_formed(trimmed)) std::abort();
  return 0;
}
