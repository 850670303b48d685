// One window of the GTK backend: a GtkWindow holding a WebKit web view, made from its settings,
// with the window operations and read-only queries the bridge asks for.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "shell/context.hpp"

namespace zorla::shell::gtk {

class ShellWindow {
 public:
  // The web process may end this many times within PROCESS_ENDS_WITHIN before the window gives
  // up showing its page.
  static constexpr size_t MAX_PROCESS_ENDS = 3;
  static constexpr std::chrono::minutes PROCESS_ENDS_WITHIN{1};
  // A web process that gives no answer for this long is ended, and counts as one that ended. A
  // window whose page has not come within START_WITHIN of its creation never got a web process
  // to work at all.
  static constexpr std::chrono::seconds ANSWER_WITHIN{10};
  static constexpr std::chrono::seconds START_WITHIN{30};

  struct Events {
    // A page call over the bridge channel; `reply` takes the answer.
    std::function<void(ShellWindow&, std::string message, WebKitScriptMessageReply* reply)> message;
    // The top frame's document changed: another committed, or the old one ended with its web
    // process.
    std::function<void(ShellWindow&)> load_committed;
    std::function<void(ShellWindow&)> load_finished;
    std::function<void(ShellWindow&)> destroyed;
    // The web process kept ending, so the window can no longer show its page; it is hidden.
    std::function<void(ShellWindow&, std::string reason)> engine_failed;
    // The window's first page did not come in time, so the window can't show it; it is hidden.
    std::function<void(ShellWindow&, std::string reason)> start_failed;
  };

  // Creates the window and its web view, shows it and starts loading `url`. At document start
  // of the top frame only, `world_script` runs in the bridge's world and `page_scripts` in the
  // page's, in order; sub-frames get neither, nor the channel. `request_filter`, when given,
  // applies to every request of the view from its first load on; without it, no frame is let
  // navigate to an http(s) address.
  ShellWindow(WebKitWebContext* context, WebKitUserContentFilter* request_filter,
              const WindowConfig& config, const std::optional<WindowIcon>& icon,
              const std::string& world_script, const std::vector<std::string>& page_scripts,
              const std::string& url, Events events);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  const std::string& label() const { return config_.label; }
  WebKitWebView* view() const { return view_; }
  // The address of the page that the top frame has loaded; empty before the first.
  const std::string& page_url() const { return page_url_; }

  void minimize();
  void toggle_maximize();
  void close();
  void start_dragging();
  void run_script(const std::string& script);
  std::expected<base::Json, std::string> query(std::string_view what, const base::Json& args);

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_watch(gpointer self);
  static void on_ping_answered(GObject* view, GAsyncResult* result, gpointer data);
  void ping();
  // Forgets what was asked of the web process that is gone, and starts timing the next one.
  void watch_new_process();

  WindowConfig config_;
  Events events_;
  GtkWidget* window_ = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string page_url_;
  std::string start_url_;  // the launcher's own page, put back when the top frame leaves it
  bool filtered_;          // the request filter applies to the view's requests
  // When the web process ended lately; past a few ends in a short time the window gives up.
  std::deque<std::chrono::steady_clock::time_point> process_ends_;
  bool engine_failed_ = false;
  // The watch on the web process: once a second a script that does nothing is run, and the
  // engine's own verdict is read; silence is timed from the first unanswered script.
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds WATCH_EVERY{1000};
  guint watch_ = 0;
  Clock::time_point last_watch_ = Clock::now();
  // Cleared as the window goes, for the answers that come after it.
  std::shared_ptr<ShellWindow*> alive_;
  uint64_t pings_ = 0;  // the latest script's number; answers to older ones count for nothing
  std::optional<Clock::time_point> ping_sent_;
  std::optional<Clock::time_point> unresponsive_since_;
  Clock::time_point started_ = Clock::now();
  bool page_shown_ = false;     // the launcher's page has come at least once
  bool ending_silent_ = false;  // the web process is being ended for its silence
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  // The last button press on the page: a window move must start from a real press.
  struct Press {
    guint button;
    gdouble x_root, y_root;
    guint32 time;
  };
  std::optional<Press> last_press_;
};

}  // namespace zorla::shell::gtk
