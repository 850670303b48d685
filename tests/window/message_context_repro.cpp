// The engine alone, with none of the launcher's code: a page keeps `calls` script messages with
// reply waiting, and every `delay_ms` this program answers all of them at once, for `rounds`
// rounds. It ends with 0 after the last round.
//
//   xvfb-run -a message_context_repro 64 11000 30 held
//   xvfb-run -a message_context_repro 64 11000 30 own
//
// "held" keeps a reference to the context that each message's value came in and makes the
// answer's value there, then lets both go. The engine drops that context itself once no message
// has come for about ten seconds; with answers that come later, the release here is the last one
// and destroys the context's virtual machine, which now and then crashes the process inside
// JSC::VM::~VM (a segmentation fault in WTF::StringImpl::destroy, or the allocator's "pas panic"
// on a free it doesn't own), about one round in twenty. "own" makes every answer in one
// context of the program's own instead, and keeps none of the engine's; it runs through. That
// context is made at the first answer: one made before the engine's first message kept the
// messages from arriving at all.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Waiting {
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the message's own context, kept in "held" mode; else null
};

std::vector<Waiting> waiting;
bool held = true;
JSCContext* own = nullptr;
long rounds_left = 0;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  JSCContext* context = held ? JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))) : nullptr;
  waiting.push_back({webkit_script_message_reply_ref(reply), context});
  return TRUE;
}

gboolean answer_all(gpointer) {
  const size_t count = waiting.size();
  for (const auto& call : waiting) {
    if (!held && !own) own = jsc_context_new();
    JSCValue* answer = jsc_value_new_string(held ? call.context : own, "answer");
    webkit_script_message_reply_return_value(call.reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(call.reply);
    if (call.context) g_object_unref(call.context);
  }
  waiting.clear();
  std::printf("answered %zu\n", count);
  std::fflush(stdout);
  if (--rounds_left <= 0) std::exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s calls delay_ms rounds held|own\n", argv[0]);
    return 2;
  }
  const int calls = std::atoi(argv[1]);
  const int delay_ms = std::atoi(argv[2]);
  rounds_left = std::atol(argv[3]);
  held = std::string(argv[4]) == "held";

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "channel",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::channel", G_CALLBACK(on_message),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Each lane posts its next message as soon as its last one is answered.
  const std::string page =
      "<script>async function lane() { for (;;) { try {"
      " await window.webkit.messageHandlers.channel.postMessage('call'); } catch (e) {} } }"
      "for (let i = 0; i < " +
      std::to_string(calls) + "; ++i) lane();</script>";
  webkit_web_view_load_html(view, page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  g_timeout_add(static_cast<guint>(delay_ms), answer_all, nullptr);
  gtk_main();
  return 0;
}
