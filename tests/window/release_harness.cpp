// The launcher's own page in a real window, with every `app_state` answered by the AppState in
// the file that ZORLA_TEST_APP_STATE names: a test hands the page a release as a broken or
// hostile server could send it. Once the first such answer has left, the harness asks the page
// what it shows, PINGS times one after the other, and prints each round trip on standard output
// ("PING <ms> <what the page shows>"), then "DONE", and ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "commands/dispatch.hpp"
#include "launcher_assets.hpp"
#include "main/context.hpp"
#include "platform/memory_registry.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "shell/application.hpp"

namespace {

constexpr int PINGS = 10;
constexpr guint PING_GAP_MS = 100;

constexpr char WHAT_IS_SHOWN[] = R"js(JSON.stringify({
  lVer: document.getElementById('lVer').textContent,
  notes: document.getElementById('notes').children.length,
  hNotes: document.getElementById('hNotes').children.length,
  last: document.getElementById('notes').lastElementChild.textContent,
  height: document.body.getBoundingClientRect().height
}))js";

struct Pinger {
  std::shared_ptr<zorla::shell::AppHandle> app;
  int sent = 0;
  gint64 sent_at = 0;
};

void find_view(GtkWidget* widget, gpointer out) {
  if (WEBKIT_IS_WEB_VIEW(widget)) *static_cast<GtkWidget**>(out) = widget;
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), find_view, out);
}

WebKitWebView* the_view() {
  GtkWidget* view = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* at = toplevels; at; at = at->next) find_view(GTK_WIDGET(at->data), &view);
  g_list_free(toplevels);
  return view ? WEBKIT_WEB_VIEW(view) : nullptr;
}

void ping(Pinger* pinger);

void pinged(GObject* view, GAsyncResult* result, gpointer data) {
  auto* pinger = static_cast<Pinger*>(data);
  const gint64 ms = (g_get_monotonic_time() - pinger->sent_at) / 1000;
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string shown = "null";
  if (value) {
    gchar* text = jsc_value_to_string(value);
    shown = text;
    g_free(text);
    g_object_unref(value);
  } else {
    g_error_free(error);
  }
  std::printf("PING %lld %s\n", static_cast<long long>(ms), shown.c_str());
  std::fflush(stdout);
  if (pinger->sent < PINGS) {
    g_timeout_add(
        PING_GAP_MS,
        [](gpointer p) -> gboolean {
          ping(static_cast<Pinger*>(p));
          return G_SOURCE_REMOVE;
        },
        pinger);
    return;
  }
  std::puts("DONE");
  std::fflush(stdout);
  pinger->app->request_exit(0);
}

void ping(Pinger* pinger) {
  WebKitWebView* view = the_view();
  if (!view) {
    std::puts("NO-VIEW");
    std::fflush(stdout);
    pinger->app->request_exit(1);
    return;
  }
  ++pinger->sent;
  pinger->sent_at = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(view, WHAT_IS_SHOWN, -1, nullptr, nullptr, nullptr, pinged,
                                      pinger);
}

}  // namespace

int main() {
  using namespace zorla;
  const char* path = std::getenv("ZORLA_TEST_APP_STATE");
  std::ifstream file(path ? path : "");
  static const std::string state{std::istreambuf_iterator<char>(file), {}};
  if (state.empty()) {
    std::fputs("ZORLA_TEST_APP_STATE names no AppState\n", stderr);
    return 2;
  }
  static platform::MemoryRegistry registry;
  static const auto processes = platform::system_process_starter({});
  static const commands::Services services{registry, *processes, platform::temp_dir()};
  static Pinger pinger;

  shell::Builder builder;
  builder.set_command_handler([](shell::Call call) {
    if (call.name == "app_state") {
      call.responder.answer_json(state);
      // The page draws the answer as it arrives; the first ask goes right behind it.
      if (!pinger.app) {
        pinger.app = call.app;
        ping(&pinger);
      }
      return true;
    }
    if (call.name == "catalog" || call.name == "launcher_version") {
      return commands::dispatch_command(services, std::move(call));
    }
    // Nothing else leaves the machine: the launcher's own check finds no update.
    call.responder.answer_null();
    return true;
  });
  auto app = shell::build_application(std::move(builder), build_context(launcher_assets()));
  if (!app) shell::fail_at_start("error while running the ZORLA Launcher: " + app.error());
  const int code = (*app)->run();
  shell::end_process(code);
}
