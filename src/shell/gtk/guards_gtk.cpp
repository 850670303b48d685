#include "shell/gtk/guards_gtk.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "shell/application.hpp"
#include "shell/gtk/gtk_util.hpp"

namespace zorla::shell::gtk {

namespace {

// A blocking rule for the command endpoint's host under any scheme (http, https, ws, wss), port,
// user part or trailing dot; a rule's pattern is a regular expression on the whole address,
// matched without regard to case. And a blocking rule for every http(s) request of the top
// frame's document, which holds the launcher's page from the asset origin alone: no such request
// goes out, so no answer can redirect the top frame. A redirect to a file: address would end the
// web process: the engine refuses it, then ends the process that named the address.
std::string filter_rules() {
  std::string host;
  for (const char c : COMMAND_ENDPOINT_HTTP_HOST) {
    if (c == '.') host += "\\\\";
    host += c;
  }
  return R"([{"trigger":{"url-filter":"^[a-z]+://([^/]*@)?)" + host +
         R"([.:/]"},"action":{"type":"block"}},)"
         R"({"trigger":{"url-filter":"^https?:","resource-type":["top-document"]},)"
         R"("action":{"type":"block"}}])";
}

// A name of this run's own: a filter found in a folder that anyone can write to says nothing of
// what it blocks (one that blocks nothing would let an answer redirect the top frame), so only
// the filter compiled in this run is used, and no other start's file is written over while that
// start may still read it.
std::string filter_id() {
  gchar* unique = g_uuid_string_random();
  std::string id = "command-endpoint-http-" + std::string(unique);
  g_free(unique);
  return id;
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

bool names_command_endpoint_host(std::string_view url) {
  std::string_view host = url;
  if (const auto scheme = host.find("://"); scheme != std::string_view::npos) {
    host.remove_prefix(scheme + 3);
  }
  host = host.substr(0, host.find_first_of("/?#"));
  if (const auto user = host.rfind('@'); user != std::string_view::npos) {
    host.remove_prefix(user + 1);
  }
  host = host.substr(0, host.find(':'));
  if (host.ends_with('.')) host.remove_suffix(1);
  return host.size() == COMMAND_ENDPOINT_HTTP_HOST.size() &&
         g_ascii_strncasecmp(host.data(), COMMAND_ENDPOINT_HTTP_HOST.data(), host.size()) == 0;
}

std::vector<PolicyDirective> without_command_endpoint_http(std::vector<PolicyDirective> policy) {
  for (auto& directive : policy) std::erase_if(directive.sources, names_command_endpoint_host);
  return policy;
}

namespace {

// The compiling files the engine leaves in the temporary folder ("ContentRuleList-" and six
// characters) when it can't store a filter; where the temporary folder is unusable it takes /tmp.
using TempFiles = std::set<std::string>;

TempFiles engine_temp_files() {
  TempFiles found;
  std::set<std::string> folders{g_get_tmp_dir(), "/tmp"};
  for (const auto& folder : folders) {
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) continue;
    while (const char* name = g_dir_read_name(dir)) {
      const std::string_view n = name;
      if (!n.starts_with("ContentRuleList-") || n.size() != 22) continue;
      const std::string path = folder + "/" + name;
      struct stat info {};
      if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          info.st_uid == ::geteuid()) {
        found.insert(path);
      }
    }
    g_dir_close(dir);
  }
  return found;
}

// The search through the folders, one asynchronous step after the other; it owns itself between
// the steps.
struct FilterSearch {
  std::vector<std::string> folders;
  size_t next = 0;
  std::string rules;
  std::string id;
  std::string reasons;
  GObjectPtr<WebKitUserContentFilterStore> store;
  TempFiles temp_before;
  std::function<void(const std::expected<RequestFilter, std::string>&)> done;
};

void try_next_folder(std::unique_ptr<FilterSearch> search);

void on_removed(GObject* store, GAsyncResult* result, gpointer) {
  // A file that could not be removed costs nothing but its room.
  webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result,
                                                 nullptr);
}

void on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FilterSearch> search(static_cast<FilterSearch*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  // Whatever the engine left of this compile in the temporary folder goes.
  for (const auto& path : engine_temp_files()) {
    if (!search->temp_before.contains(path)) ::unlink(path.c_str());
  }
  if (filter) {
    // The filter is in memory now; its file, of this run alone, is not kept, so none builds up
    // and no other start ever takes it.
    webkit_user_content_filter_store_remove(WEBKIT_USER_CONTENT_FILTER_STORE(store),
                                            search->id.c_str(), nullptr, on_removed, nullptr);
    return search->done(RequestFilter(filter, webkit_user_content_filter_unref));
  }
  if (!search->reasons.empty()) search->reasons += "; ";
  search->reasons +=
      search->folders[search->next] + ": " + (error ? error->message : "no reason given");
  g_clear_error(&error);
  ++search->next;
  try_next_folder(std::move(search));
}

void try_next_folder(std::unique_ptr<FilterSearch> search) {
  if (search->next == search->folders.size()) {
    return search->done(
        std::unexpected(search->reasons.empty() ? "no folder to make it in" : search->reasons));
  }
  search->store.reset(webkit_user_content_filter_store_new(search->folders[search->next].c_str()));
  // The engine compiles through a file in the temporary folder and then moves the result here.
  search->temp_before = engine_temp_files();
  GBytes* source = g_bytes_new(search->rules.data(), search->rules.size());
  WebKitUserContentFilterStore* store = search->store.get();
  const std::string id = search->id;
  webkit_user_content_filter_store_save(store, id.c_str(), source, nullptr, on_saved,
                                        search.release());
  g_bytes_unref(source);
}

}  // namespace

void make_request_filter(
    std::vector<std::string> folders,
    std::function<void(const std::expected<RequestFilter, std::string>&)> done) {
  auto search = std::make_unique<FilterSearch>();
  search->folders = std::move(folders);
  search->rules = filter_rules();
  search->id = filter_id();
  search->done = std::move(done);
  try_next_folder(std::move(search));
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

void show_start_failure(const std::string& message) {
  show_fatal_error("The launcher could not start, and must close: " + message + ".", message);
}

}  // namespace zorla::shell::gtk
