// The text helpers the installed-app search needs, served here by the system's own conversions:
// the library they come from on Linux has no Windows build on these machines.
#include "platform/win32/windows.hpp"

#include "base/utf8.hpp"
#include "platform/win32/wide.hpp"

namespace zorla::base {

using platform::win32::as_wide;
using platform::win32::to_utf8;
using platform::win32::to_wide;

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  return to_utf8(as_wide(units));
}

std::string unicode_lower(std::string_view text) {
  std::wstring wide = to_wide(text);
  if (wide.empty()) return {};
  std::wstring lower(wide.size() * 3, L'\0');
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
                                   static_cast<int>(wide.size()), lower.data(),
                                   static_cast<int>(lower.size()), nullptr, nullptr, 0);
  lower.resize(static_cast<size_t>(length));
  return to_utf8(lower);
}

}  // namespace zorla::base
