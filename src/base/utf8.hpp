// Text decoding with replacement, and Unicode lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace zorla::base {

// Bytes as UTF-8, with every invalid sequence replaced by U+FFFD (maximal-subpart rule).
std::string decode_utf8_lossy(std::string_view bytes);

// UTF-16 code units as UTF-8, with every unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// UTF-8 (assumed valid) as UTF-16 code units.
std::u16string utf8_to_utf16(std::string_view text);

// Full Unicode lower-casing of valid UTF-8, independent of the locale.
std::string unicode_lower(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// The text without the Unicode white-space characters at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zorla::base
