// The launcher's own page in a real window, with every `app_state` answered by the AppState in
// the file that ZORLA_TEST_APP_STATE names (a release as a broken or hostile server could send
// it), and probes run in the page one after the other once the first such answer has left. The
// probes are a JSON array in the file that ZORLA_TEST_PROBES names, each {"body": the body of an
// async function whose value is printed, "width": the window's width first, if given}. Each
// prints "PROBE <ms from the call to its answer> <value as JSON>"; then "DONE", and it ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/json.hpp"
#include "commands/dispatch.hpp"
#include "launcher_assets.hpp"
#include "main/context.hpp"
#include "platform/memory_registry.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "shell/application.hpp"

namespace {

constexpr guint PROBE_GAP_MS = 100;

std::string file_named_by(const char* variable) {
  const char* path = std::getenv(variable);
  std::ifstream file(path ? path : "");
  return {std::istreambuf_iterator<char>(file), {}};
}

struct Prober {
  std::shared_ptr<zorla::shell::AppHandle> app;
  zorla::base::Json probes;
  size_t next = 0;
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

void say(const std::string& line) {
  std::puts(line.c_str());
  std::fflush(stdout);
}

void probe(Prober* prober);

void answered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* prober = static_cast<Prober*>(data);
  const gint64 ms = (g_get_monotonic_time() - prober->sent_at) / 1000;
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string shown = "null";
  if (value) {
    gchar* json = jsc_value_to_json(value, 0);
    if (json) shown = json;
    g_free(json);
    g_object_unref(value);
  } else {
    shown = zorla::base::json_string(std::string("error: ") + error->message);
    g_error_free(error);
  }
  say("PROBE " + std::to_string(ms) + " " + shown);
  if (prober->next == prober->probes.size()) {
    say("DONE");
    prober->app->request_exit(0);
    return;
  }
  g_timeout_add(
      PROBE_GAP_MS,
      [](gpointer p) -> gboolean {
        probe(static_cast<Prober*>(p));
        return G_SOURCE_REMOVE;
      },
      prober);
}

void probe(Prober* prober) {
  WebKitWebView* view = the_view();
  if (!view || prober->next >= prober->probes.size()) {
    say("NO-PROBE");
    prober->app->request_exit(1);
    return;
  }
  const auto& step = prober->probes[prober->next++];
  if (step.contains("width")) {
    gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))),
                      step.at("width").get<int>(), 700);
  }
  const std::string body = step.at("body").get<std::string>();
  prober->sent_at = g_get_monotonic_time();
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, answered, prober);
}

}  // namespace

int main() {
  using namespace zorla;
  static const std::string state = file_named_by("ZORLA_TEST_APP_STATE");
  static Prober prober;
  const std::string probes = file_named_by("ZORLA_TEST_PROBES");
  if (state.empty() || probes.empty()) {
    std::fputs("ZORLA_TEST_APP_STATE and ZORLA_TEST_PROBES name the answer and the probes\n",
               stderr);
    return 2;
  }
  prober.probes = base::Json::parse(probes);
  static platform::MemoryRegistry registry;
  static const auto processes = platform::system_process_starter({});
  static const commands::Services services{registry, *processes, platform::temp_dir()};

  shell::Builder builder;
  builder.set_command_handler([](shell::Call call) {
    if (call.name == "app_state") {
      call.responder.answer_json(state);
      // The page draws the answer as it arrives; the first probe goes right behind it.
      if (!prober.app) {
        prober.app = call.app;
        probe(&prober);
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
