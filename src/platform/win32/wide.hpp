// UTF-8 and UTF-16 conversions for the Windows backend, which speaks the system's wide API while
// the rest of the launcher speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zorla::platform::win32 {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring to_wide(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

// Registry names and the command-line quoting use char16_t; on Windows wchar_t is the same unit.
inline std::wstring_view as_wide(std::u16string_view units) {
  return {reinterpret_cast<const wchar_t*>(units.data()), units.size()};
}
inline std::u16string_view as_u16(std::wstring_view units) {
  return {reinterpret_cast<const char16_t*>(units.data()), units.size()};
}

}  // namespace zorla::platform::win32
