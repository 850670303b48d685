// Lower-casing for the Linux build, by ICU's full case mapping.
#include "base/utf8.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace zorla::base {

namespace {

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

}  // namespace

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

}  // namespace zorla::base
