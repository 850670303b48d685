#include "shell/gtk/window_gtk.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "shell/bridge.hpp"
#include "shell/gtk/gtk_util.hpp"
#include "shell/gtk/guards_gtk.hpp"
#include "shell/gtk/window_frame.hpp"
#include "shell/scripts.hpp"

namespace zorla::shell::gtk {

namespace {

// One script run to see that the web process answers.
struct Ping {
  std::shared_ptr<ShellWindow*> window;
  uint64_t number;
};

base::Json point(int x, int y) {
  return {{"x", x}, {"y", y}};
}
base::Json size(int width, int height) {
  return {{"width", width}, {"height", height}};
}

base::Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? base::Json(model) : base::Json(nullptr)},
          {"size", size(geometry.width * scale, geometry.height * scale)},
          {"position", point(geometry.x * scale, geometry.y * scale)},
          {"scale_factor", scale},
          {"work_area",
           {{"position", point(work.x * scale, work.y * scale)},
            {"size", size(work.width * scale, work.height * scale)}}}};
}

std::string css_colour(const Rgba& c) {
  char text[48];
  std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.4f)", c.red, c.green, c.blue, c.alpha / 255.0);
  return text;
}

}  // namespace

ShellWindow::ShellWindow(WebKitWebContext* context, WebKitUserContentFilter* request_filter,
                         const WindowConfig& config, const std::optional<WindowIcon>& icon,
                         const std::string& world_script,
                         const std::vector<std::string>& page_scripts, const std::string& url,
                         Events events)
    : config_(config),
      events_(std::move(events)),
      start_url_(url),
      filtered_(request_filter != nullptr) {
  content_ = webkit_user_content_manager_new();
  if (request_filter) webkit_user_content_manager_add_filter(content_, request_filter);
  const std::string world(BRIDGE_WORLD);
  auto add_script = [this](const std::string& source, const char* world_name) {
    constexpr auto FRAMES = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto START = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world_name ? webkit_user_script_new_for_world(source.c_str(), FRAMES, START, world_name,
                                                      nullptr, nullptr)
                   : webkit_user_script_new(source.c_str(), FRAMES, START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  };
  add_script(world_script, world.c_str());
  for (const auto& source : page_scripts) add_script(source, nullptr);
  // The channel exists in the bridge's world alone: no page script can post to it.
  const std::string channel(BRIDGE_CHANNEL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, channel.c_str(),
                                                                         world.c_str());
  g_signal_connect(content_, ("script-message-with-reply-received::" + channel).c_str(),
                   G_CALLBACK(on_message), this);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  // Software rendering draws the same here and saves about 80 MB of memory.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  // A page restored from the back/forward cache would keep listeners that the shell forgot when
  // it left; every return loads the page afresh instead.
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
#ifdef ZORLA_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
#endif

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                       settings.get(), "user-content-manager", content_, nullptr));
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config_.title.c_str());
  gtk_window_set_default_size(window, config_.width, config_.height);
  if (config_.min_size || config_.max_size) {
    GdkGeometry geometry{};
    int hints = 0;
    if (config_.min_size) {
      geometry.min_width = config_.min_size->first;
      geometry.min_height = config_.min_size->second;
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config_.max_size) {
      geometry.max_width = config_.max_size->first;
      geometry.max_height = config_.max_size->second;
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (config_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config_.decorations);
  gtk_window_set_resizable(window, config_.resizable);
  gtk_window_set_deletable(window, config_.closable);
  if (config_.background) {
    // Both the window and the web view show the page's background before the first paint.
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    const std::string rule =
        "window { background-color: " + css_colour(*config_.background) + "; }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    const GdkRGBA colour{config_.background->red / 255.0, config_.background->green / 255.0,
                         config_.background->blue / 255.0, config_.background->alpha / 255.0};
    webkit_web_view_set_background_color(view_, &colour);
  }
  if (icon && icon->width > 0 && icon->height > 0) {
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(icon->width),
                                                static_cast<int>(icon->height)));
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    for (uint32_t row = 0; row < icon->height; ++row) {
      std::copy_n(icon->rgba.data() + row * icon->width * 4, icon->width * 4,
                  pixels + row * stride);
    }
    gtk_window_set_icon(window, pixbuf.get());
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // A file dropped on the window would otherwise replace the page; the launcher takes no drops.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  // The frameless window's resize edges, tooltips and context menu.
  attach_window_frame(window, view_);

  webkit_web_view_load_uri(view_, url.c_str());
  alive_ = std::make_shared<ShellWindow*>(this);
  watch_ = g_timeout_add(WATCH_EVERY.count(), on_watch, this);
  if (config_.visible) {
    gtk_widget_show_all(window_);
    if (config_.focus) gtk_window_present(window);
  }
}

ShellWindow::~ShellWindow() {
  if (watch_) g_source_remove(watch_);
  if (alive_) *alive_ = nullptr;
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  g_signal_handlers_disconnect_by_data(w->view_, w);
  w->window_ = nullptr;
  w->view_ = nullptr;
  if (w->events_.destroyed) w->events_.destroyed(*w);  // may delete `w`
}

gboolean ShellWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    w->last_press_ = Press{event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

gboolean ShellWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<ShellWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(w->view_);
    w->page_url_ = uri ? uri : "";
    if (w->page_url_ == w->start_url_) w->page_shown_ = true;
    if (w->events_.load_committed) w->events_.load_committed(*w);
    // Any other document got past the policy checks (an about: page, a redirect's target,
    // another asset, an error page): the launcher's own page takes its place at once.
    if (w->page_url_ != w->start_url_) {
      webkit_web_view_load_uri(w->view_, w->start_url_.c_str());
      return;
    }
  }
  if (event == WEBKIT_LOAD_FINISHED && w->events_.load_finished) w->events_.load_finished(*w);
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  // The top frame keeps the launcher's own page: a document from anywhere else is not loaded
  // into it. The request filter stops its http(s) requests before they go out. A navigation does
  // not tell which frame it is for, so here only addresses that no frame of the launcher's page
  // needs are refused (about:, data:, blob: and the like, the command endpoint's http origin,
  // and any http(s) address when there is no filter); for the rest WebKit tells the frame only
  // once the response is in. A redirect to about: or data: is never asked about: WebKit commits
  // an empty document instead, which the commit replaces.
  auto* w = static_cast<ShellWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    // Nothing serves the command endpoint's http origin here, and a local server could answer in
    // its name; a redirect to it is asked about too. Without the request filter nothing else
    // keeps an http(s) answer from redirecting the top frame to a file: address, which ends the
    // web process; since the frame is not told, no frame navigates to http(s) then (the
    // launcher's own policy lets no such frame in anyway).
    const bool web = target.starts_with("http://") || target.starts_with("https://");
    if (is_local_url(target) || (web && w->filtered_ && !names_command_endpoint_host(target))) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // What no frame can show, or what is sent as an attachment, would become a download by
  // default; it is not loaded at all.
  char* disposition = nullptr;
  SoupMessageHeaders* headers =
      webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(response));
  const bool attachment =
      headers && soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
      g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  // The top frame takes the launcher's own page alone, not another asset.
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (uri && uri == w->start_url_) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean ShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                     gpointer self) {
  // No error page is ever shown: it would take the place of the launcher's page, at the failed
  // address, which may well be on the asset origin (a refused redirect onto it). A failure
  // before the commit leaves the page that was there; when that isn't the launcher's page, the
  // launcher's page is loaded, unless the load was cancelled by another, whose document is
  // checked in turn, or it is the launcher's page that failed, which is not tried again here.
  auto* w = static_cast<ShellWindow*>(self);
  const bool cancelled =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (!cancelled && w->page_url_ != w->start_url_ && (!uri || w->start_url_ != uri)) {
    webkit_web_view_load_uri(w->view_, w->start_url_.c_str());
  }
  return TRUE;
}

void ShellWindow::on_web_process_terminated(WebKitWebView*,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  // Whatever the reason, the document is gone with its listeners; a new web process shows the
  // launcher's page afresh in the same window. A process that keeps ending is not restarted
  // for ever: the window gives up and says so.
  auto* w = static_cast<ShellWindow*>(self);
  if (w->engine_failed_) return;
  const bool silent = std::exchange(w->ending_silent_, false);
  w->watch_new_process();
  const auto now = std::chrono::steady_clock::now();
  w->process_ends_.push_back(now);
  while (now - w->process_ends_.front() > PROCESS_ENDS_WITHIN) w->process_ends_.pop_front();
  w->page_url_.clear();
  if (w->events_.load_committed) w->events_.load_committed(*w);
  if (w->process_ends_.size() < MAX_PROCESS_ENDS) {
    webkit_web_view_load_uri(w->view_, w->start_url_.c_str());
    return;
  }
  w->engine_failed_ = true;
  if (w->window_) gtk_widget_hide(w->window_);
  const char* why = silent ? "stopped answering"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was terminated"
                                                                     : "crashed";
  if (w->events_.engine_failed) w->events_.engine_failed(*w, why);
}

void ShellWindow::watch_new_process() {
  ++pings_;
  ping_sent_.reset();
  unresponsive_since_.reset();
  started_ = Clock::now();
}

void ShellWindow::ping() {
  ping_sent_ = Clock::now();
  webkit_web_view_evaluate_javascript(view_, "0", 1, nullptr, nullptr, nullptr, on_ping_answered,
                                      new Ping{alive_, ++pings_});
}

void ShellWindow::on_ping_answered(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Ping> ping(static_cast<Ping*>(data));
  // An answer, a script error or the engine's refusal alike show a web process that works.
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(value);
  }
  ShellWindow* w = *ping->window;
  if (w && ping->number == w->pings_) w->ping_sent_.reset();
}

gboolean ShellWindow::on_watch(gpointer self) {
  // A web process that never starts (its sandbox can't) or that stops answering (stopped, or a
  // script in an endless loop) raises no signal of its own: the window would stay blank or
  // frozen for good.
  auto* w = static_cast<ShellWindow*>(self);
  if (!w->view_ || w->engine_failed_) {
    w->watch_ = 0;
    return G_SOURCE_REMOVE;
  }
  const auto now = Clock::now();
  // While this loop itself was held up, answers waited in it unread: that time is not counted.
  if (now - std::exchange(w->last_watch_, now) > 2 * WATCH_EVERY) {
    if (w->ping_sent_) w->ping_sent_ = now;
    w->unresponsive_since_.reset();
  }
  if (!w->ping_sent_) w->ping();
  if (webkit_web_view_get_is_web_process_responsive(w->view_)) {
    w->unresponsive_since_.reset();
  } else if (!w->unresponsive_since_) {
    w->unresponsive_since_ = now;
  }
  const auto silent =
      std::max(now - *w->ping_sent_,
               w->unresponsive_since_ ? now - *w->unresponsive_since_ : Clock::duration::zero());
  if (!w->page_shown_) {
    if (now - w->started_ < START_WITHIN) return G_SOURCE_CONTINUE;
    w->engine_failed_ = true;
    w->watch_ = 0;
    if (w->window_) gtk_widget_hide(w->window_);
    if (w->events_.start_failed) {
      w->events_.start_failed(
          *w, "its page did not come within " + std::to_string(START_WITHIN.count()) + " s");
    }
    return G_SOURCE_REMOVE;
  }
  if (silent >= ANSWER_WITHIN && !w->ending_silent_) {
    // Ended like a crashed one: the page comes back in a new web process, and the end counts.
    w->ending_silent_ = true;
    webkit_web_view_terminate_web_process(w->view_);
  }
  return G_SOURCE_CONTINUE;
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  w->events_.message(*w, std::move(text), reply);
  return TRUE;
}

void ShellWindow::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

void ShellWindow::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

void ShellWindow::close() {
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void ShellWindow::start_dragging() {
  if (!window_ || !last_press_) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_->button),
                             static_cast<gint>(last_press_->x_root),
                             static_cast<gint>(last_press_->y_root), last_press_->time);
}

void ShellWindow::run_script(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::expected<base::Json, std::string> ShellWindow::query(std::string_view what,
                                                          const base::Json& args) {
  if (!window_) return std::unexpected("window " + config_.label + " not found");
  GtkWindow* window = GTK_WINDOW(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  GdkDisplay* display = gtk_widget_get_display(window_);
  const int scale = gtk_widget_get_scale_factor(window_);
  auto has_state = [&](GdkWindowState flag) { return (state_ & flag) != 0; };

  if (what == "scale_factor") return scale;
  if (what == "inner_position" || what == "outer_position") {
    int x = 0, y = 0;
    if (gdk && what == "inner_position") gdk_window_get_origin(gdk, &x, &y);
    if (gdk && what == "outer_position") {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    }
    return point(x * scale, y * scale);
  }
  if (what == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return size(width * scale, height * scale);
  }
  if (what == "outer_size") {
    GdkRectangle frame{};
    if (gdk) gdk_window_get_frame_extents(gdk, &frame);
    return size(frame.width * scale, frame.height * scale);
  }
  if (what == "is_fullscreen") return has_state(GDK_WINDOW_STATE_FULLSCREEN);
  if (what == "is_minimized") return has_state(GDK_WINDOW_STATE_ICONIFIED);
  if (what == "is_maximized") return static_cast<bool>(gtk_window_is_maximized(window));
  if (what == "is_focused") return static_cast<bool>(gtk_window_is_active(window));
  if (what == "is_decorated") return static_cast<bool>(gtk_window_get_decorated(window));
  if (what == "is_resizable") return static_cast<bool>(gtk_window_get_resizable(window));
  if (what == "is_maximizable") return config_.maximizable;
  if (what == "is_minimizable") return config_.minimizable;
  if (what == "is_closable") return static_cast<bool>(gtk_window_get_deletable(window));
  if (what == "is_visible") return static_cast<bool>(gtk_widget_get_visible(window_));
  if (what == "is_enabled") return static_cast<bool>(gtk_widget_get_sensitive(window_));
  if (what == "is_always_on_top") return has_state(GDK_WINDOW_STATE_ABOVE);
  if (what == "title") {
    const char* title = gtk_window_get_title(window);
    return std::string(title ? title : "");
  }
  if (what == "current_monitor") {
    return gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : nullptr;
  }
  if (what == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (what == "available_monitors") {
    base::Json list = base::Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return list;
  }
  if (what == "monitor_from_point") {
    // The bridge has checked both as finite numbers; far-off points clamp to a range that
    // converts to int safely.
    auto coordinate = [&](const char* axis) {
      const auto it = args.find(axis);
      const double v = it != args.end() && it->is_number() ? it->get<double>() / scale : 0.0;
      return static_cast<int>(std::clamp(v, -1e9, 1e9));
    };
    return monitor_json(
        gdk_display_get_monitor_at_point(display, coordinate("x"), coordinate("y")));
  }
  if (what == "cursor_position") {
    int x = 0, y = 0;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
      gdk_device_get_position(pointer, nullptr, &x, &y);
    }
    return point(x * scale, y * scale);
  }
  if (what == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
  }
  return std::unexpected("The shell has no " + std::string(what) +
                         " operation in its window facility.");
}

}  // namespace zorla::shell::gtk
