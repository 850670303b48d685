// The text conversions, decoded here for every build; only lower-casing is the platform's own
// (utf8_icu.cpp, win32/utf8_win32.cpp).
#include "base/utf8.hpp"

#include <cstdint>

namespace zorla::base {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t INVALID = 0xFFFFFFFF;

struct CodePoint {
  char32_t value;  // INVALID for an ill-formed sequence
  size_t size;     // bytes taken: the sequence, or the maximal subpart of an ill-formed one
};

// Decodes the code point at `at` of the `size` bytes at `s`. An ill-formed sequence takes its
// maximal subpart (at least one byte), the replacement rule browsers and most runtimes follow.
CodePoint next_code_point(const uint8_t* s, size_t size, size_t at) {
  const uint8_t lead = s[at];
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {INVALID, 1};
  }
  char32_t value = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= size) return {INVALID, i};
    const uint8_t next = s[at + i];
    if (next < low || next > high) return {INVALID, i};
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

bool is_trail(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The code point that ends at `end`, found by stepping back to its lead byte and decoding
// forward; INVALID when the bytes before `end` are not one well-formed sequence.
char32_t code_point_before(const uint8_t* s, size_t start, size_t end, size_t& begin) {
  size_t lead = end - 1;
  while (lead > start && end - lead < 4 && is_trail(s[lead])) --lead;
  const CodePoint cp = next_code_point(s, end, lead);
  if (cp.value == INVALID || lead + cp.size != end) return INVALID;
  begin = lead;
  return cp.value;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t length = bytes.size();
  for (size_t at = 0; at < length;) {
    const CodePoint cp = next_code_point(s, length, at);
    if (cp.value == INVALID) {
      append_utf8(out, REPLACEMENT);
    } else {
      out.append(bytes.substr(at, cp.size));
    }
    at += cp.size;
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = REPLACEMENT;
    }
    append_utf8(out, cp);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t length = text.size();
  for (size_t at = 0; at < length;) {
    const CodePoint cp = next_code_point(s, length, at);
    const char32_t value = cp.value == INVALID ? REPLACEMENT : cp.value;
    if (value >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    at += cp.size;
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t length = bytes.size();
  for (size_t at = 0; at < length;) {
    // ASCII, most of any text, goes without a call.
    if (s[at] < 0x80) {
      ++at;
      continue;
    }
    const CodePoint cp = next_code_point(s, length, at);
    if (cp.value == INVALID) return false;
    at += cp.size;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  // Both ends are walked inwards only as far as the white space goes, so a long text costs no
  // more than its margins.
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t length = text.size();
  size_t start = 0;
  while (start < length) {
    const CodePoint cp = next_code_point(s, length, start);
    if (cp.value == INVALID || !is_white_space(cp.value)) break;
    start += cp.size;
  }
  size_t end = length;
  while (end > start) {
    size_t begin = end;
    const char32_t cp = code_point_before(s, start, end, begin);
    if (cp == INVALID || !is_white_space(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

}  // namespace zorla::base
