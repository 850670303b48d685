/*
 * Converts between UTF-8 and the system's UTF-16 with two calls each: the first measures the
 * result, the second fills a string of exactly that length. Empty input, or input longer than
 * INT_MAX, gives an empty string.
 */
#include "platform/win32/wide.hpp"

#include "platform/win32/windows.hpp"

#include <climits>

namespace zorla::platform::win32 {

// The reinterpreting casts in as_wide and as_u16 rely on the two units having the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  // A failed measurement gives zero units, and so an empty result.
  std::wstring out(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), units);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace zorla::platform::win32
