// Compiles a request filter that blocks nothing into a folder, under the name that a filter of
// the given rules had in earlier builds ("command-endpoint-http-" and the first 16 hex digits of
// the rules' SHA-256): what anything that can write to the user's cache could leave there.
// Usage: zorla-forge-filter <folder> <rules>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: zorla-forge-filter <folder> <rules>\n", stderr);
    return 2;
  }
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, argv[2], -1);
  const std::string id = "command-endpoint-http-" + std::string(digest, 16);
  g_free(digest);
  static const char NOTHING[] =
      R"([{"trigger":{"url-filter":"^forged-matches-nothing:"},"action":{"type":"block"}}])";
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(argv[1]);
  GBytes* rules = g_bytes_new_static(NOTHING, sizeof NOTHING - 1);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Outcome {
    GMainLoop* loop;
    bool saved = false;
  } outcome{loop};
  webkit_user_content_filter_store_save(
      store, id.c_str(), rules, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        if (filter) {
          out->saved = true;
          webkit_user_content_filter_unref(filter);
        } else {
          std::fprintf(stderr, "%s\n", error ? error->message : "not saved");
          g_clear_error(&error);
        }
        g_main_loop_quit(out->loop);
      },
      &outcome);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_bytes_unref(rules);
  g_object_unref(store);
  if (outcome.saved) std::printf("%s\n", id.c_str());
  return outcome.saved ? 0 : 1;
}
