#include "shell/gtk/window_frame.hpp"

#include <cmath>
#include <type_traits>
#include <utility>

namespace zorla::shell::gtk {

namespace {

#ifdef ZORLA_DEVTOOLS
constexpr bool DEVTOOLS = true;
#else
constexpr bool DEVTOOLS = false;
#endif

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

bool keeps_menu_action(WebKitContextMenuAction action, bool devtools) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return devtools;
    default:
      // Navigation (back, forward, stop, reload), new windows, downloads, and whatever else the
      // engine offers: the page is never navigated, and the launcher opens no other window.
      return false;
  }
}

// The frame's state, kept on the view.
struct Frame {
  explicit Frame(GtkWindow* w) : window(w) {}
  ~Frame() {
    if (page_cursor) g_object_unref(page_cursor);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  GtkWindow* window;
  // The edge whose cursor shows, and the page's own cursor to put back when the pointer leaves
  // the band.
  std::optional<GdkWindowEdge> shown;
  GdkCursor* page_cursor = nullptr;
  // Set by a press or a window change, and where the pointer was then: the engine names the
  // tooltip of the element under the pointer a moment later, and it must not show until the
  // pointer has left that element.
  bool tooltips_held = false;
  double held_x = 0, held_y = 0;

  // The band's edge under a point given in root coordinates; none while the window is
  // maximised, full-screen or not resizable, as a decorated window has no border then.
  std::optional<GdkWindowEdge> edge_at(double x_root, double y_root) const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !gtk_window_get_resizable(window)) return std::nullopt;
    if (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
      return std::nullopt;
    }
    int left = 0, top = 0;
    gdk_window_get_origin(gdk, &left, &top);
    return resize_edge(x_root - left, y_root - top,
                       gtk_widget_get_allocated_width(GTK_WIDGET(window)),
                       gtk_widget_get_allocated_height(GTK_WIDGET(window)));
  }

  void show(GtkWidget* view, std::optional<GdkWindowEdge> edge) {
    GdkWindow* gdk = gtk_widget_get_window(view);
    if (edge == shown || !gdk) return;
    if (!shown) {
      page_cursor = gdk_window_get_cursor(gdk);
      if (page_cursor) g_object_ref(page_cursor);
    }
    if (edge) {
      GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(*edge));
      gdk_window_set_cursor(gdk, cursor);
      if (cursor) g_object_unref(cursor);
    } else {
      gdk_window_set_cursor(gdk, page_cursor);
      if (page_cursor) g_object_unref(page_cursor);
      page_cursor = nullptr;
    }
    shown = edge;
  }

  // Keeps the tooltip of the element under the pointer at (x_root, y_root) away until the
  // pointer leaves it, and takes down the one on screen.
  void hold_tooltips(GtkWidget* view, double x_root, double y_root) {
    tooltips_held = true;
    held_x = x_root;
    held_y = y_root;
    gtk_widget_trigger_tooltip_query(view);
  }

  // The pointer has left the element it rested on when the tooltips were held: the engine has
  // dropped its tooltip, or the pointer moves over no element with one. A slight tremble of the
  // hand does not count, since the engine may not have named the tooltip yet.
  void release_tooltips(GtkWidget* view, std::optional<std::pair<double, double>> moved_to) {
    if (!tooltips_held || gtk_widget_get_has_tooltip(view)) return;
    if (moved_to && std::abs(moved_to->first - held_x) < TREMBLE &&
        std::abs(moved_to->second - held_y) < TREMBLE) {
      return;
    }
    tooltips_held = false;
  }
  static constexpr double TREMBLE = 4;

  // Set by a window change: the hover look is to be put where the pointer is once the page has
  // its new size, or after REHOVER_LATEST_MS without a new size.
  bool rehover = false;
  static constexpr guint REHOVER_LATEST_MS = 150;
};

constexpr char FRAME_KEY[] = "zorla-window-frame";

Frame* frame_of(gpointer view) {
  return static_cast<Frame*>(g_object_get_data(G_OBJECT(view), FRAME_KEY));
}

constexpr auto BUTTONS =
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

// Where the pointer is, for events the frame makes up: relative to the view's window and to the
// screen, and with which buttons and keys held.
struct PointerAt {
  GdkWindow* window;
  GdkDevice* device;
  guint32 time;
  double x, y, x_root, y_root;
  guint state;
};

// Hands the engine a pointer event that the frame made up, straight to its handler, past the
// frame's own.
template <typename Event, typename Handler>
void send_to_page(GtkWidget* view, GdkEventType type, Event GdkEvent::*member, Handler handler,
                  const PointerAt& at) {
  if (!handler) return;
  GdkEvent* made = gdk_event_new(type);
  Event& event = made->*member;
  event.window = GDK_WINDOW(g_object_ref(at.window));
  event.send_event = TRUE;
  event.time = at.time;
  event.x = at.x;
  event.y = at.y;
  event.x_root = at.x_root;
  event.y_root = at.y_root;
  event.state = at.state;
  if constexpr (std::is_same_v<Event, GdkEventCrossing>) {
    event.mode = GDK_CROSSING_NORMAL;
    event.detail = GDK_NOTIFY_ANCESTOR;
  }
  gdk_event_set_device(made, at.device);
  handler(view, &event);
  gdk_event_free(made);
}

// Tells the engine that the pointer has left the page, so the element it was on loses its hover
// look (a close button lit red over a press that would resize). The engine takes a leave at a
// point outside the view as the pointer over no element.
void leave_page(GtkWidget* view, PointerAt at) {
  at.x = -1;
  at.y = -1;
  send_to_page(view, GDK_LEAVE_NOTIFY, &GdkEvent::crossing,
               GTK_WIDGET_GET_CLASS(view)->leave_notify_event, at);
}

// Tells the engine that the pointer is at `at`, so the element there takes its hover look.
void move_on_page(GtkWidget* view, const PointerAt& at) {
  send_to_page(view, GDK_MOTION_NOTIFY, &GdkEvent::motion,
               GTK_WIDGET_GET_CLASS(view)->motion_notify_event, at);
}

// The pointer's place now, when the view is on screen and the display has a pointer.
std::optional<PointerAt> pointer_now(GtkWidget* view) {
  GdkWindow* gdk = gtk_widget_get_window(view);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk || !pointer || !gtk_widget_get_realized(view)) return std::nullopt;
  PointerAt at{gdk, pointer, GDK_CURRENT_TIME, 0, 0, 0, 0, 0};
  GdkModifierType state{};
  gdk_window_get_device_position_double(gdk, pointer, &at.x, &at.y, &state);
  at.state = state;
  gdk_device_get_position_double(pointer, nullptr, &at.x_root, &at.y_root);
  return at;
}

// The view's handlers run before the engine's own, so a press or a motion in the band never
// reaches the page: there the window manager's resize wins over the page's drag regions.
gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer) {
  Frame* frame = frame_of(view);
  frame->release_tooltips(view, std::pair(event->x_root, event->y_root));
  // A press that began on the page keeps its motions, wherever the pointer goes.
  const auto edge =
      (event->state & BUTTONS) ? std::nullopt : frame->edge_at(event->x_root, event->y_root);
  if (edge && !frame->shown) {
    leave_page(view, {event->window, event->device, event->time, event->x, event->y, event->x_root,
                      event->y_root, event->state});
  }
  frame->show(view, edge);
  return edge ? TRUE : FALSE;
}

gboolean on_leave(GtkWidget* view, GdkEventCrossing*, gpointer) {
  frame_of(view)->show(view, std::nullopt);
  return FALSE;
}

gboolean on_press(GtkWidget* view, GdkEventButton* event, gpointer) {
  Frame* frame = frame_of(view);
  const auto edge = frame->edge_at(event->x_root, event->y_root);
  if (!edge) {
    // A press hides the tooltip; neither the engine's late word on the element under the
    // pointer nor the page's answer to the press (a menu that opens below the button) may bring
    // it back over what the press opened.
    frame->hold_tooltips(view, event->x_root, event->y_root);
    return FALSE;
  }
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    gtk_window_begin_resize_drag(frame->window, *edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
  }
  return TRUE;
}

gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
  if (!frame_of(view)->tooltips_held) return FALSE;
  // The engine's own handler would show the tooltip; it is not asked.
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

void on_has_tooltip(GObject* view, GParamSpec*, gpointer) {
  // The engine drops its tooltip once the pointer is off the element that has one.
  frame_of(view)->release_tooltips(GTK_WIDGET(view), std::nullopt);
}

// The hover look follows the pointer to where it is after a window change, once the page has
// its new size: the element under the pointer takes it, and, when the pointer is off the page,
// none does. The engine is told so again even then: a motion that reached it while the window
// still had its old place would otherwise leave a look on an element the pointer is not over.
void hover_where_the_pointer_is(GtkWidget* view) {
  Frame* frame = frame_of(view);
  if (!frame || !frame->rehover) return;
  frame->rehover = false;
  auto at = pointer_now(view);
  if (!at) return;
  if (at->x < 0 || at->y < 0 || at->x >= gtk_widget_get_allocated_width(view) ||
      at->y >= gtk_widget_get_allocated_height(view) || frame->edge_at(at->x_root, at->y_root)) {
    leave_page(view, *at);
    return;
  }
  move_on_page(view, *at);
}

void on_size_allocate(GtkWidget* view, GdkRectangle*, gpointer) {
  // The engine has the new size by now; the motion that follows is measured against it.
  hover_where_the_pointer_is(view);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer view) {
  // After a maximise, restore or full-screen change the element under the pointer is another,
  // and a tooltip or a hover look shown before stands where nothing asks for it.
  constexpr auto SHAPE = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                         GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED;
  if (!(event->changed_mask & SHAPE)) return FALSE;
  GtkWidget* widget = GTK_WIDGET(view);
  Frame* frame = frame_of(view);
  frame->show(widget, std::nullopt);
  const auto at = pointer_now(widget);
  frame->hold_tooltips(widget, at ? at->x_root : 0, at ? at->y_root : 0);
  // The engine keeps the hover look of the element the pointer was on until the pointer moves;
  // the pointer has not moved, but the page has under it.
  if (at) leave_page(widget, *at);
  if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) return FALSE;
  // The window manager may give the window its new size before it tells of the new state, or
  // after; so the hover is put back at the next allocation or, failing one, a moment later.
  frame->rehover = true;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, Frame::REHOVER_LATEST_MS,
      [](gpointer view) -> gboolean {
        hover_where_the_pointer_is(GTK_WIDGET(view));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
  return FALSE;
}

// The engine's context menu is a toolkit menu, drawn in the toolkit theme's light look by
// default; on the page it takes the look of the page's own menus (web/app.css): their surface,
// border, text, hover and separator colours, and rounded items.
constexpr char MENU_CSS[] = R"css(
menu, .menu, .context-menu {
  background-color: #0E121B;
  color: #EEF1F5;
  border: 1px solid rgba(255, 255, 255, 0.13);
  padding: 6px;
}
menu menuitem {
  color: #EEF1F5;
  background-color: transparent;
  padding: 7px 12px;
  border-radius: 8px;
  text-shadow: none;
}
menu menuitem:hover {
  color: #EEF1F5;
  background-color: rgba(255, 255, 255, 0.06);
}
menu menuitem:disabled, menu menuitem:disabled label {
  color: #6B7483;
}
menu separator {
  background-color: rgba(255, 255, 255, 0.07);
  min-height: 1px;
  margin: 4px 0;
}
)css";

// Once for the screen: the launcher shows no other menus.
void give_menus_the_pages_look(GdkScreen* screen) {
  static bool given = false;
  if (given || !screen) return;
  given = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, MENU_CSS, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<std::optional<WebKitContextMenuAction>> actions;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    items.push_back(item);
    actions.push_back(webkit_context_menu_item_is_separator(item)
                          ? std::nullopt
                          : std::optional(webkit_context_menu_item_get_stock_action(item)));
  }
  const std::vector<size_t> kept = kept_menu_items(actions, DEVTOOLS);
  for (size_t i = 0, k = 0; i < items.size(); ++i) {
    if (k < kept.size() && kept[k] == i) {
      ++k;
    } else {
      webkit_context_menu_remove(menu, items[i]);
    }
  }
  // With nothing left, no menu shows at all.
  return kept.empty() ? TRUE : FALSE;
}

}  // namespace

std::optional<GdkWindowEdge> resize_edge(double x, double y, int width, int height) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool left = x < RESIZE_BAND, right = x >= width - RESIZE_BAND;
  const bool top = y < RESIZE_BAND, bottom = y >= height - RESIZE_BAND;
  if (!left && !right && !top && !bottom) return std::nullopt;
  // A corner reaches a little way along both of its edges, so it is as easy to take as on a
  // decorated window.
  const bool near_left = x < RESIZE_CORNER, near_right = x >= width - RESIZE_CORNER;
  const bool near_top = y < RESIZE_CORNER, near_bottom = y >= height - RESIZE_CORNER;
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

std::vector<size_t> kept_menu_items(std::span<const std::optional<WebKitContextMenuAction>> items,
                                    bool devtools) {
  std::vector<size_t> kept;
  // The last separator since the last kept item; items.size() when there is none.
  size_t separator = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i]) {
      if (!kept.empty()) separator = i;
    } else if (keeps_menu_action(*items[i], devtools)) {
      if (separator < items.size()) kept.push_back(separator);
      separator = items.size();
      kept.push_back(i);
    }
  }
  return kept;
}

void attach_window_frame(GtkWindow* window, WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), FRAME_KEY, new Frame(window),
                         [](gpointer frame) { delete static_cast<Frame*>(frame); });
  GtkWidget* widget = GTK_WIDGET(view);
  gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(widget, "leave-notify-event", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(widget, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
  g_signal_connect(widget, "notify::has-tooltip", G_CALLBACK(on_has_tooltip), nullptr);
  g_signal_connect(widget, "size-allocate", G_CALLBACK(on_size_allocate), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  give_menus_the_pages_look(gtk_widget_get_screen(widget));
  // Ends with the view, whichever of the two goes first.
  g_signal_connect_object(window, "window-state-event", G_CALLBACK(on_window_state), view,
                          G_CONNECT_DEFAULT);
}

}  // namespace zorla::shell::gtk
