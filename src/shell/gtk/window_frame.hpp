// What the frameless window would otherwise get from a window manager's frame, and what the
// engine's own interface must not offer in a one-page app: resize edges with their cursors,
// tooltips that go away when a press or a window change leaves them stale, and a context menu
// without the browser's items.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace zorla::shell::gtk {

// The width of the resize band along each edge, and how far along each edge a corner reaches,
// in logical pixels.
inline constexpr int RESIZE_BAND = 6;
inline constexpr int RESIZE_CORNER = 16;

// The edge or corner whose resize band holds the point (x, y) of a width x height window; none
// for a point inside the band's inner side or outside the window.
std::optional<GdkWindowEdge> resize_edge(double x, double y, int width, int height);

// Which items of a context menu stay, by index: those whose action works in the launcher's page
// (copying a selection or a picture, and the inspector when `devtools`), with a separator only
// where it parts two of them. A separator is given as no action.
std::vector<size_t> kept_menu_items(std::span<const std::optional<WebKitContextMenuAction>> items,
                                    bool devtools);

// Gives `view`, the whole content of `window`, the resize band (while the window is resizable), the
// tooltip rules and the context-menu filter. What it needs lives as long as the view.
void attach_window_frame(GtkWindow* window, WebKitWebView* view);

}  // namespace zorla::shell::gtk
