// The smallest WebKitGTK window that shows the launcher's page: the same packed assets from the
// same scheme and the same engine settings, without the shell around it (no bridge, policy,
// permissions, icon or commands). It prints the moment the page finished loading.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "launcher_assets.hpp"
#include "shell/assets.hpp"

namespace {

zorla::shell::AssetTable& assets() {
  static zorla::shell::AssetTable table = zorla::launcher_assets();
  return table;
}

// Answers each zorla: request from the packed assets; a path the table lacks gets an empty body
// rather than a failed request.
void serve(WebKitURISchemeRequest* request, gpointer) {
  auto body = assets().lookup(webkit_uri_scheme_request_get_path(request));
  // The body goes on the heap so the GBytes can hand its bytes out without a copy; the free
  // function below deletes the string once the last reference to those bytes is dropped.
  auto* owned = new std::string(body ? std::move(*body) : std::string());
  const std::string type =
      zorla::shell::content_type(webkit_uri_scheme_request_get_path(request), *owned);
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   type.c_str());
  // The memory stream holds its own reference to the bytes, so dropping these two references here
  // leaves the response body alive.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only the finished event counts, so the line is printed once per page load, in nanoseconds on the
// monotonic clock, as the launcher's observer prints it.
void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("LOADED %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
}

}  // namespace

int main() {
  g_set_prgname("zorla-minimal-window");
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "zorla", serve, nullptr, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  // The view keeps its own reference to the settings, so they stay in force after this drop.
  g_object_unref(settings);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 700);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The page comes from the scheme registered above, so every asset it loads passes through serve.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "zorla://localhost/index.html");
  gtk_widget_show_all(window);
  // Returns only after the window is destroyed, whose handler quits this loop.
  gtk_main();
  return 0;
}
