#include "base/utf8.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

namespace zorla::base {

namespace {

void append_utf8(std::string& out, char32_t cp) {
  char buf[4];
  int32_t len = 0;
  U8_APPEND_UNSAFE(buf, len, cp);
  out.append(buf, static_cast<size_t>(len));
}

constexpr char32_t REPLACEMENT = 0xFFFD;

// The longest text handed to ICU's lower-casing at once; with room for the text to grow, since a
// lower-case form may take more bytes than its capital.
constexpr size_t MAX_LOWER_PIECE = size_t{1} << 28;

// Appends the lower-case form of `piece` (at most MAX_LOWER_PIECE bytes); false when ICU fails.
bool lower_piece(const UCaseMap* map, std::string_view piece, std::string& out) {
  const size_t at = out.size();
  size_t room = piece.size() + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(at + room);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        ucasemap_utf8ToLower(map, out.data() + at, static_cast<int32_t>(room), piece.data(),
                             static_cast<int32_t>(piece.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && written > 0) {
      room = static_cast<size_t>(written);
      continue;
    }
    if (U_FAILURE(status) || written < 0) break;
    out.resize(at + static_cast<size_t>(written));
    return true;
  }
  out.resize(at);
  return false;
}

// The code point that ends at `end`, found by stepping back to its lead byte and decoding
// forward; negative when the bytes before `end` are not one well-formed sequence.
UChar32 code_point_before(const uint8_t* s, size_t start, size_t end, size_t& begin) {
  size_t lead = end - 1;
  while (lead > start && end - lead < 4 && U8_IS_TRAIL(s[lead])) --lead;
  size_t i = lead;
  UChar32 cp = 0;
  U8_NEXT(s, i, end, cp);
  if (i != end) return -1;
  begin = lead;
  return cp;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t length = bytes.size();
  size_t i = 0;
  while (i < length) {
    const size_t start = i;
    UChar32 cp = 0;
    // ICU's safe decoder consumes exactly the maximal subpart of an ill-formed sequence, which
    // is the replacement rule browsers and most runtimes follow.
    U8_NEXT(s, i, length, cp);
    if (cp < 0) {
      append_utf8(out, REPLACEMENT);
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  const size_t length = units.size();
  size_t i = 0;
  while (i < length) {
    UChar32 cp = 0;
    U16_NEXT(units.data(), i, length, cp);
    append_utf8(out, U_IS_SURROGATE(cp) ? REPLACEMENT : static_cast<char32_t>(cp));
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t length = text.size();
  size_t i = 0;
  while (i < length) {
    UChar32 cp = 0;
    U8_NEXT(s, i, length, cp);
    if (cp < 0) cp = REPLACEMENT;
    char16_t buf[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(buf, n, cp);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: lower-casing must not depend on the user's language settings.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // ICU counts in 32 bits, so a longer text goes in pieces. A piece ends after an ASCII space or
  // line break where it can: no case mapping looks across one, so the pieces lower-case exactly
  // as the whole would.
  while (!text.empty()) {
    size_t size = text.size();
    if (size > MAX_LOWER_PIECE) {
      size = MAX_LOWER_PIECE;
      const size_t space = text.substr(0, size).find_last_of(" \t\r\n");
      if (space != std::string_view::npos && space > 0) {
        size = space + 1;
      } else {
        // Else between code points: a lead byte is at most three trail bytes back.
        for (int back = 0; back < 3 && U8_IS_TRAIL(static_cast<uint8_t>(text[size])); ++back) {
          --size;
        }
      }
    }
    if (!lower_piece(map.get(), text.substr(0, size), out)) out.append(text.substr(0, size));
    text.remove_prefix(size);
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t length = bytes.size();
  size_t i = 0;
  while (i < length) {
    UChar32 cp = 0;
    U8_NEXT(s, i, length, cp);
    if (cp < 0) return false;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t length = text.size();
  size_t start = 0;
  while (start < length) {
    size_t next = start;
    UChar32 cp = 0;
    U8_NEXT(s, next, length, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    start = next;
  }
  size_t end = length;
  while (end > start) {
    size_t begin = end;
    const UChar32 cp = code_point_before(s, start, end, begin);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

}  // namespace zorla::base
