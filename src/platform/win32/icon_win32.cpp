/*
 * Loads the program's own icon resource at the system icon size and turns it into an RGBA image
 * for the window. default_window_icon loads the icon, splits it into colour and mask bitmaps,
 * reads the colour bitmap through read_pixels as top-down 32-bit pixels, takes alpha from the mask
 * when the colour pixels carry none, and finally reorders each pixel's bytes. Any failed step
 * gives no image, and the owning handles release the icon, bitmaps and device context on every
 * return.
 */
#include "platform/win32/windows.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "platform/icon.hpp"

namespace zorla::platform {

namespace {

constexpr WORD DEFAULT_ICON_ID = 32512;

struct IconDestroyer {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
struct DcDeleter {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;
using DcHandle = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

// A result below 1, including the zero the call gives on failure, becomes 32, so the sizes used
// below are never zero or negative.
int metric_or_default(int index) {
  const int value = GetSystemMetrics(index);
  return value < 1 ? 32 : value;
}

// The bitmap as 32-bit pixels (blue, green, red, alpha), top row first; none unless every row
// was read.
std::optional<std::vector<uint8_t>> read_pixels(HBITMAP bitmap, int width, int height) {
  DcHandle dc(CreateCompatibleDC(nullptr));
  if (!dc) return std::nullopt;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for a top-down layout, so the first row in the buffer is the top row of
  // the icon.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Four bytes per pixel, computed in size_t so the product cannot overflow int; a 32 by 32 icon
  // needs 4096 bytes.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const int rows = GetDIBits(dc.get(), bitmap, 0, static_cast<UINT>(height), pixels.data(), &info,
                             DIB_RGB_COLORS);
  // GetDIBits reports how many rows it copied, so a partial copy is treated as a failure.
  if (rows != height) return std::nullopt;
  return pixels;
}

}  // namespace

std::optional<RgbaImage> default_window_icon() {
  const int width = metric_or_default(SM_CXICON);
  const int height = metric_or_default(SM_CYICON);
  HMODULE module = GetModuleHandleW(nullptr);
  if (module == nullptr) return std::nullopt;
  IconHandle icon(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(DEFAULT_ICON_ID),
                                                IMAGE_ICON, width, height, LR_DEFAULTCOLOR)));
  if (!icon) return std::nullopt;

  ICONINFO parts{};
  if (!GetIconInfo(icon.get(), &parts)) return std::nullopt;
  // GetIconInfo leaves both bitmaps to the caller, so they are wrapped before any check, so that
  // every later return frees them.
  BitmapHandle color(parts.hbmColor);
  BitmapHandle mask(parts.hbmMask);
  if (!color) return std::nullopt;  // a monochrome icon has no colours to show

  auto pixels = read_pixels(color.get(), width, height);
  if (!pixels) return std::nullopt;

  // Icons without an alpha channel keep their transparency in the mask: a set mask bit is a
  // transparent pixel.
  bool has_alpha = false;
  // A colour bitmap whose alpha bytes are all zero is taken to have no alpha channel at all.
  for (size_t i = 3; i < pixels->size(); i += 4) has_alpha = has_alpha || (*pixels)[i] != 0;
  if (!has_alpha) {
    if (!mask) return std::nullopt;
    auto mask_pixels = read_pixels(mask.get(), width, height);
    if (!mask_pixels) return std::nullopt;
    const size_t count = std::min(pixels->size(), mask_pixels->size());
    // The mask is read as 32-bit pixels, so its first byte per pixel is 0 for a clear bit and 255
    // for a set one; 0 becomes alpha 255 (opaque) and 255 becomes alpha 0.
    for (size_t i = 0; i + 3 < count; i += 4) (*pixels)[i + 3] = (*mask_pixels)[i] == 0 ? 255 : 0;
  }

  // Swapping bytes 0 and 2 turns blue, green, red, alpha into red, green, blue, alpha.
  for (size_t i = 0; i + 3 < pixels->size(); i += 4) std::swap((*pixels)[i], (*pixels)[i + 2]);
  return RgbaImage{std::move(*pixels), static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

}  // namespace zorla::platform
