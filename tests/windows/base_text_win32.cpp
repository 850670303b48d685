// The text helpers of src/base that the installed-app search uses, for the Windows tests: the
// library they are built on for Linux has no Windows build on these machines, so the system's
// own conversions serve here.
#include "platform/win32/windows.hpp"

#include "base/utf8.hpp"
#include "platform/win32/wide.hpp"

namespace zorla::base {

namespace {

using platform::win32::as_wide;
using platform::win32::to_utf8;
using platform::win32::to_wide;

// The characters with the Unicode White_Space property.
bool is_white_space(wchar_t c) {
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

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  return to_utf8(as_wide(units));
}

std::string unicode_lower(std::string_view text) {
  const std::wstring wide = to_wide(text);
  if (wide.empty()) return {};
  std::wstring lower(wide.size() * 3, L'\0');
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
                                   static_cast<int>(wide.size()), lower.data(),
                                   static_cast<int>(lower.size()), nullptr, nullptr, 0);
  lower.resize(static_cast<size_t>(length));
  return to_utf8(lower);
}

// Every White_Space character is one UTF-16 unit, and its UTF-8 form is as long as the units say.
std::string_view trim_unicode_space(std::string_view text) {
  const std::wstring wide = to_wide(text);
  size_t start = 0;
  size_t end = wide.size();
  while (start < end && is_white_space(wide[start])) ++start;
  while (end > start && is_white_space(wide[end - 1])) --end;
  const size_t head = to_utf8(std::wstring_view(wide).substr(0, start)).size();
  const size_t tail = to_utf8(std::wstring_view(wide).substr(end)).size();
  return text.substr(head, text.size() - head - tail);
}

}  // namespace zorla::base
