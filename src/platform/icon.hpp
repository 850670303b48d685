// The window's default icon, taken from the program file's own icon resource.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zorla::platform {

struct RgbaImage {
  std::vector<uint8_t> rgba;  // 4 bytes a pixel (red, green, blue, alpha), rows top to bottom
  uint32_t width = 0;
  uint32_t height = 0;
};

// Icon resource 32512 of the running program at the system's icon size; none when the program
// has no such icon or it can't be read.
std::optional<RgbaImage> default_window_icon();

}  // namespace zorla::platform
