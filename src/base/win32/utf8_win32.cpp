// Lower-casing for the Windows build, which has no ICU: the system's own case mapping, on the
// text converted to UTF-16 and back.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "base/utf8.hpp"

namespace zorla::base {

namespace {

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

}  // namespace zorla::base
