// One window of the GTK backend: a GtkWindow holding a WebKit web view, made from its settings,
// with the window operations and read-only queries the bridge asks for.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "shell/context.hpp"

namespace zorla::shell::gtk {

class ShellWindow {
 public:
  struct Events {
    // A page call over the bridge channel; `reply` takes the answer.
    std::function<void(ShellWindow&, std::string message, WebKitScriptMessageReply* reply,
                       JSCContext* context)>
        message;
    std::function<void(ShellWindow&)> load_committed;
    std::function<void(ShellWindow&)> load_finished;
    std::function<void(ShellWindow&)> destroyed;
  };

  // Creates the window and its web view, shows it and starts loading `url`. At document start
  // of the top frame only, `world_script` runs in the bridge's world and `page_scripts` in the
  // page's, in order; sub-frames get neither, nor the channel.
  ShellWindow(WebKitWebContext* context, const WindowConfig& config,
              const std::optional<WindowIcon>& icon, const std::string& world_script,
              const std::vector<std::string>& page_scripts, const std::string& url, Events events);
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
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  WindowConfig config_;
  Events events_;
  GtkWidget* window_ = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string page_url_;
  std::string start_url_;  // the launcher's own page, put back when the top frame leaves it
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
