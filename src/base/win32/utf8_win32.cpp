// The text helpers for the Windows build, which has no ICU: the conversions are decoded here,
// and lower-casing is the system's own case mapping.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "base/utf8.hpp"

namespace zorla::base {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t INVALID = 0xFFFFFFFF;

struct CodePoint {
  char32_t value;  // INVALID for an ill-formed sequence
  size_t size;     // bytes taken: the sequence, or the maximal subpart of an ill-formed one
};

// Decodes the code point at `at`. An ill-formed sequence takes its maximal subpart (at least one
// byte), the replacement rule browsers and most runtimes follow.
CodePoint next_code_point(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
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
    if (at + i >= bytes.size()) return {INVALID, i};
    const uint8_t next = byte(at + i);
    if (next < low || next > high) return {INVALID, i};
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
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

// The system's case mapping counts in int; longer texts go in pieces. It maps each UTF-16 unit
// on its own, so where a piece ends makes no difference.
constexpr size_t MAX_LOWER_PIECE = size_t{1} << 26;

std::u16string lower_piece(std::u16string units) {
  if (units.empty()) return units;
  const auto* in = reinterpret_cast<const wchar_t*>(units.data());
  const int size = static_cast<int>(units.size());
  const int needed = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, size, nullptr, 0,
                                   nullptr, nullptr, 0);
  if (needed <= 0) return units;
  std::u16string lower(static_cast<size_t>(needed), u'\0');
  const int written =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, size,
                    reinterpret_cast<wchar_t*>(lower.data()), needed, nullptr, nullptr, 0);
  if (written <= 0) return units;
  lower.resize(static_cast<size_t>(written));
  return lower;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const CodePoint cp = next_code_point(bytes, at);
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
  for (size_t at = 0; at < text.size();) {
    const CodePoint cp = next_code_point(text, at);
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

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t size = std::min(text.size(), MAX_LOWER_PIECE);
    // Between code points: a lead byte is at most three trail bytes back.
    for (int back = 0;
         back < 3 && size < text.size() && (static_cast<uint8_t>(text[size]) & 0xC0) == 0x80;
         ++back) {
      --size;
    }
    out += utf16_to_utf8_lossy(lower_piece(utf8_to_utf16(text.substr(0, size))));
    text.remove_prefix(size);
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const CodePoint cp = next_code_point(bytes, at);
    if (cp.value == INVALID) return false;
    at += cp.size;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t start = text.size();
  size_t end = 0;
  for (size_t at = 0; at < text.size();) {
    const CodePoint cp = next_code_point(text, at);
    if (cp.value == INVALID || !is_white_space(cp.value)) {
      start = std::min(start, at);
      end = at + cp.size;
    }
    at += cp.size;
  }
  return start < end ? text.substr(start, end - start) : text.substr(0, 0);
}

}  // namespace zorla::base
