// A child that reports to the file named by its second argument, by its first:
//   icon FILE       its own default window icon: "none", or the width, the height and the RGBA
//                   bytes in hex
//   arguments FILE  its own arguments as the platform layer reads them, one a line
//   line FILE       its whole command line as the system handed it over, in UTF-8
// Through a file rather than a pipe: this program loads the windowing libraries, and under Wine
// their first use in a session starts a desktop process, which inherits the standard handles of
// the program that caused it and would hold a test's pipe open.
#include "platform/win32/windows.hpp"

#include <fstream>
#include <string>

#include "platform/icon.hpp"
#include "platform/system.hpp"

namespace {

std::string icon_report() {
  const auto icon = zorla::platform::default_window_icon();
  if (!icon) return "none\n";
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = std::to_string(icon->width) + " " + std::to_string(icon->height) + "\n";
  for (uint8_t byte : icon->rgba) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text + "\n";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring mode = argv[1];
  std::string text;
  if (mode == L"icon") {
    text = icon_report();
  } else if (mode == L"arguments") {
    for (const auto& arg : zorla::platform::own_arguments()) text += arg + "\n";
  } else if (mode == L"line") {
    text = zorla::platform::utf8_text(GetCommandLineW()) + "\n";
  } else {
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  return out ? 0 : 1;
}
