#include "shell/gtk/guards_gtk.hpp"

#include <gtk/gtk.h>

#include "shell/application.hpp"
#include "shell/gtk/gtk_util.hpp"

namespace zorla::shell::gtk {

namespace {

constexpr const char* FILTER_ID = "command-endpoint-http";

// One blocking rule for the host under any scheme (http, https, ws, wss), port, user part or
// trailing dot. The rule's pattern is a regular expression on the whole address, matched without
// regard to case.
std::string filter_rules() {
  std::string host;
  for (const char c : COMMAND_ENDPOINT_HTTP_HOST) {
    if (c == '.') host += "\\\\";
    host += c;
  }
  return R"([{"trigger":{"url-filter":"^[a-z]+://([^/]*@)?)" + host +
         R"([.:/]"},"action":{"type":"block"}}])";
}

gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // The default would pick a file in the user's download folder (or the home folder) and write,
  // replace or, on failure, remove it. The destination is refused should it still be asked for.
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  webkit_download_cancel(download);
}

}  // namespace

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void make_request_filter(
    const std::string& folder,
    std::function<void(const std::expected<RequestFilter, std::string>&)> done) {
  struct Pending {
    GObjectPtr<WebKitUserContentFilterStore> store;
    std::function<void(const std::expected<RequestFilter, std::string>&)> done;
  };
  auto* pending = new Pending{GObjectPtr<WebKitUserContentFilterStore>(
                                  webkit_user_content_filter_store_new(folder.c_str())),
                              std::move(done)};
  const std::string rules = filter_rules();
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      pending->store.get(), FILTER_ID, source, nullptr,
      [](GObject* store, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        if (!filter) {
          std::string reason = error ? error->message : "no reason given";
          g_clear_error(&error);
          return pending->done(std::unexpected(std::move(reason)));
        }
        pending->done(RequestFilter(filter, webkit_user_content_filter_unref));
      },
      pending);
  g_bytes_unref(source);
}

void show_fatal_error(const std::string& text, std::string message) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Any answer, the OK button or closing the dialog, ends the process.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer data) {
        fail_fast(*static_cast<std::string*>(data));
      }),
      new std::string(std::move(message)),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace zorla::shell::gtk
