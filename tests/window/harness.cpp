// The launcher's start-up with a test page and a few test commands: the page reports what it
// sees through "report", which is printed on standard output for the window tests. A test may
// point the self-update at a server of its own through ZORLA_TEST_UPDATER (the settings as
// JSON) and ZORLA_TEST_CA_FILE (the certificate that server uses), and hand the page steps to
// take one by one through ZORLA_TEST_STEPS (a JSON array), and add a page script of its own through
// ZORLA_TEST_START_SCRIPT, and keep the page to the launcher's own policy through
// ZORLA_TEST_LAUNCHER_POLICY, and point the apps' release endpoint at a server of its own through
// ZORLA_TEST_RELEASE_URL, with ZORLA_TEST_CONNECT_MS as the connection's time limit. It also
// prints the context menus that the window would show, and tells the page how long the event
// loop was held up at most ("longest_block").
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "commands/dispatch.hpp"
#include "main/context.hpp"
#include "platform/memory_registry.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "shell/application.hpp"
#include "window_pages.hpp"

namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The process's peak resident memory (VmHWM) in KiB.
long peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Each context menu the engine asks for prints "MENU-ASKED"; when the shell lets it show, its
// items follow by action ("MENU copy,-,inspect-element", "-" for a separator), and it then stays
// closed, so no popup takes the pointer from the test, unless ZORLA_TEST_SHOW_MENUS is set.
gboolean menu_asked(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  print_line("MENU-ASKED");
  return TRUE;
}

gboolean menu_shown(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                    gpointer) {
  auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  std::string items;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    const GEnumValue* action =
        g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
    items +=
        std::string(items.empty() ? "" : ",") + (webkit_context_menu_item_is_separator(item) ? "-"
                                                 : action ? action->value_nick
                                                          : "?");
  }
  g_type_class_unref(actions);
  print_line("MENU " + items);
  // A test that looks at the menu has it shown.
  return env("ZORLA_TEST_SHOW_MENUS").empty();
}

void report_context_menus() {
  static bool done = false;
  if (done) return;
  done = true;
  g_signal_add_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0, menu_asked,
                             nullptr, nullptr);
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* at = toplevels; at; at = at->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) {
      g_signal_connect_after(child, "context-menu", G_CALLBACK(menu_shown), nullptr);
    }
  }
  g_list_free(toplevels);
}

// The longest time, in microseconds, that the event loop went without turning since it was last
// asked: a timeout ticks every 10 ms and notes the largest gap between two ticks.
gint64 longest_block_us = 0;

void watch_event_loop() {
  static gint64 last = 0;
  g_timeout_add(
      10,
      [](gpointer) -> gboolean {
        const gint64 now = g_get_monotonic_time();
        if (last) longest_block_us = std::max(longest_block_us, now - last);
        last = now;
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

}  // namespace

int main() {
  using namespace zorla;
  static platform::MemoryRegistry registry;
  static const auto processes = platform::system_process_starter({});
  static const commands::Services services = [] {
    commands::Services out{registry, *processes, platform::temp_dir()};
    const std::string ca_file = env("ZORLA_TEST_CA_FILE");
    if (!ca_file.empty()) out.trusted_ca_file = ca_file;
    // The apps' release endpoint on a loopback server of the test's own, and the time a
    // connection there may take.
    static std::vector<commands::AppInfo> apps(commands::APPS.begin(), commands::APPS.end());
    static const std::string release_url = env("ZORLA_TEST_RELEASE_URL");
    if (!release_url.empty()) {
      for (auto& app : apps) app.update_url = release_url;
      out.apps = apps;
    }
    if (!env("ZORLA_TEST_CONNECT_MS").empty()) {
      out.limits.connect = std::chrono::milliseconds(std::stol(env("ZORLA_TEST_CONNECT_MS")));
    }
    return out;
  }();

  shell::Builder builder;
  builder.register_updater();
  builder.set_command_handler([](shell::Call call) {
    if (call.name == "report") {
      print_line("REPORT " + base::to_json_text(call.args));
      call.responder.answer_null();
      return true;
    }
    if (call.name == "hostile_url") {
      // The page of another origin that a test serves on the loopback, when there is one.
      const std::string url = env("ZORLA_TEST_HOSTILE_URL");
      call.responder.answer_json(url.empty() ? "null" : base::json_string(url));
      return true;
    }
    if (call.name == "next_step") {
      // The steps outlive the page, which a step may replace: each is handed out once, on the
      // event loop's thread, and null follows the last.
      static const base::Json steps =
          base::Json::parse(env("ZORLA_TEST_STEPS").empty() ? "[]" : env("ZORLA_TEST_STEPS"));
      static size_t next = 0;
      call.responder.answer_json(next < steps.size() ? steps[next++].dump() : "null");
      return true;
    }
    if (call.name == "peak_memory") {
      call.responder.answer_json(std::to_string(peak_memory_kib()));
      return true;
    }
    if (call.name == "longest_block") {
      // In milliseconds; the next ask measures from now.
      call.responder.answer_json(std::to_string(longest_block_us / 1000));
      longest_block_us = 0;
      return true;
    }
    if (call.name == "emit_from_worker") {
      // The event leaves from a thread that is not the event loop's.
      std::thread([app = call.app, args = call.args] {
        auto sent =
            app->emit(args.at("event").get<std::string>(), base::to_json_text(args.at("payload")));
        if (!sent) print_line("EMIT-FAILED " + sent.error());
      }).detach();
      call.responder.answer_null();
      return true;
    }
    if (call.name == "answer_later") {
      // Answered from a worker after a while, when the page that asked may be gone.
      std::thread([responder = call.responder, ms = call.args.at("ms").get<int>()]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        responder.answer_null();
        print_line("ANSWERED-LATE");
      }).detach();
      return true;
    }
    if (call.name == "exit_with") {
      // The end is asked for first and must still wait until this command has returned.
      call.app->request_exit(call.args.at("code").get<int>());
      print_line("EXIT-REQUESTED");
      call.responder.answer_null();
      return true;
    }
    return commands::dispatch_command(services, std::move(call));
  });
  builder.set_hooks({[](const std::string& window) {
    report_context_menus();
    print_line("LOADED " + window);
  }});
  // The test learns this run's key only to look for it where the page must never find it.
  print_line("KEY " + builder.command_key());

  auto context = build_context(test::window_pages());
  // A script of the test's own that runs in the page's world at document start, after the
  // shell's own scripts, as a page's first script can.
  if (!env("ZORLA_TEST_START_SCRIPT").empty()) {
    context.interface_scripts.push_back(env("ZORLA_TEST_START_SCRIPT"));
  }
  if (!env("ZORLA_TEST_UPDATER").empty()) {
    context.config.plugins["updater"] = base::Json::parse(env("ZORLA_TEST_UPDATER"));
  }
  // The test page may hold a frame from the loopback, so a page of another origin can be put
  // inside the window; and, as the launcher's own policy allows, from the command endpoint's
  // http origin. With ZORLA_TEST_LAUNCHER_POLICY it has the launcher's policy alone.
  if (env("ZORLA_TEST_LAUNCHER_POLICY").empty()) {
    context.config.policy.push_back(
        {"frame-src", {"'self'", "http://127.0.0.1:*", "http://zorla-ipc.localhost"}});
  }
  auto app = shell::build_application(std::move(builder), std::move(context));
  if (!app) shell::fail_at_start("error while running the ZORLA Launcher: " + app.error());
  watch_event_loop();
  const int code = (*app)->run();
  shell::end_process(code);
}
