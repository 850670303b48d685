// A child for the icon tests: reads its own default window icon and writes to the file named by
// its argument "none", or the width, the height and the RGBA bytes in hex. Through a file rather
// than a pipe: under Wine this program starts the desktop process, which inherits the standard
// handles of the program that started it.
#include "platform/win32/windows.hpp"

#include <fstream>
#include <string>

#include "platform/icon.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::ofstream out(argv[1], std::ios::binary);
  const auto icon = zorla::platform::default_window_icon();
  if (!icon) {
    out << "none\n";
    return 0;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = std::to_string(icon->width) + " " + std::to_string(icon->height) + "\n";
  for (uint8_t byte : icon->rgba) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  out << text << "\n";
  return out ? 0 : 1;
}
