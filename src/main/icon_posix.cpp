// The window icon on posix: the program's 128 x 128 picture, compiled in when the build found
// one, decoded to RGBA.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "main/context.hpp"

#ifdef ZORLA_HAS_ICON
#include "launcher_icon.hpp"
#endif

namespace zorla {

// Each failure step below gives nothing rather than an error, so the window simply has no icon.
std::optional<shell::WindowIcon> read_default_window_icon() {
#ifdef ZORLA_HAS_ICON
  auto png = launcher_icon_assets().lookup("/128x128.png");
  if (!png) return std::nullopt;
  // A null destroy function leaves the asset bytes unowned by the stream, so they are never freed
  // through it.
  g_autoptr(GInputStream) stream =
      g_memory_input_stream_new_from_data(png->data(), static_cast<gssize>(png->size()), nullptr);
  g_autoptr(GdkPixbuf) decoded = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  if (!decoded) return std::nullopt;
  // Adding an alpha channel guarantees four bytes a pixel, so each row holds exactly width * 4
  // useful bytes.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  if (!rgba) return std::nullopt;
  shell::WindowIcon icon;
  icon.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba));
  icon.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba));
  // The rowstride may exceed width * 4 because of padding, so rows are copied one at a time and
  // the padding is dropped.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_get_pixels(rgba);
  icon.rgba.reserve(size_t{icon.width} * icon.height * 4);
  for (uint32_t row = 0; row < icon.height; ++row) {
    const guchar* line = pixels + static_cast<size_t>(row) * static_cast<size_t>(stride);
    icon.rgba.insert(icon.rgba.end(), line, line + size_t{icon.width} * 4);
  }
  return icon;
#else
  return std::nullopt;
#endif
}

}  // namespace zorla
