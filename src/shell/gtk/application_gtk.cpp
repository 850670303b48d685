// The application on GTK: the event loop, the asset scheme, the windows and the application
// handle that commands use.
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "shell/application.hpp"
#include "shell/csp.hpp"
#include "shell/gtk/engine_folders.hpp"
#include "shell/gtk/gtk_util.hpp"
#include "shell/gtk/guards_gtk.hpp"
#include "shell/gtk/window_gtk.hpp"
#include "shell/runtime.hpp"
#include "shell/scripts.hpp"

namespace zorla::shell::gtk {

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

namespace {

class GtkApplication;

// The handle commands hold; it outlives nothing, since the process ends inside the event loop.
class Handle final : public AppHandle {
 public:
  explicit Handle(GtkApplication& app) : app_(app) {}
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override;
  void request_exit(int code) override;
  TaskRuntime& runtime() override;
  const base::Json& updater_settings() const override;
  void cleanup_before_exit() override;

 private:
  GtkApplication& app_;
};

class GtkApplication final : public Application, public ShellHost {
 public:
  GtkApplication(Builder builder, AppContext context)
      : builder_(std::move(builder)),
        context_(std::move(context)),
        bridge_(context_, builder_.command_key(), builder_.take_handler(),
                builder_.operation_groups(), *this, listeners_,
                [this](std::function<void()> job) { run_soon(std::move(job)); }),
        handle_(std::make_shared<Handle>(*this)),
        policy_(without_command_endpoint_http(context_.config.policy)) {
    web_context_ = webkit_web_context_get_default();
    // The web content runs in the engine's sandbox, set here rather than left to a default.
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
    webkit_web_context_register_uri_scheme(web_context_, std::string(ASSET_SCHEME).c_str(),
                                           on_asset_request, this, nullptr);
    refuse_downloads(web_context_);
  }

  ~GtkApplication() override {
    if (jobs_source_) g_source_remove(jobs_source_);
  }
  GtkApplication(const GtkApplication&) = delete;
  GtkApplication& operator=(const GtkApplication&) = delete;

  int run() override {
    // The windows open once the filter is ready, so that no request of theirs goes out before.
    // It is compiled beside the engine's own cache of this program, or else in the user's private
    // runtime folder. Where neither can take it (the engine also needs room in the temporary
    // folder to compile it), the windows open without it: the page's policy and the navigation
    // check already refuse that origin, and with no filter no frame navigates to http(s).
    std::vector<std::string> folders{filter_folder(g_get_user_cache_dir())};
    if (g_strcmp0(g_get_user_runtime_dir(), g_get_user_cache_dir()) != 0) {
      folders.push_back(filter_folder(g_get_user_runtime_dir()));
    }
    make_request_filter(folders, [this](const std::expected<RequestFilter, std::string>& filter) {
      if (filter) {
        request_filter_ = *filter;
      } else {
        std::fputs(("the window shell goes on without its request filter, which could not be "
                    "made: " +
                    filter.error() + "\n")
                       .c_str(),
                   stderr);
      }
      create_windows();
    });
    gtk_main();
    ended_ = true;
    return exit_code_;
  }

  // ShellHost
  bool has_window(std::string_view label) const override { return find(label) != nullptr; }
  void minimize(std::string_view label) override { find(label)->minimize(); }
  void toggle_maximize(std::string_view label) override { find(label)->toggle_maximize(); }
  void close(std::string_view label) override { find(label)->close(); }
  void start_dragging(std::string_view label) override { find(label)->start_dragging(); }
  std::expected<base::Json, std::string> query(std::string_view label, std::string_view what,
                                               const base::Json& args) override {
    if (what == "get_all_windows") {
      base::Json labels = base::Json::array();
      for (const auto& w : windows_) labels.push_back(w->label());
      return labels;
    }
    return find(label)->query(what, args);
  }
  std::expected<void, std::string> emit(std::string_view event, std::string payload_json,
                                        std::optional<std::string> target) override {
    if (auto valid = check_event_name(event); !valid) return valid;
    if (!base::Json::accept(payload_json)) {
      return std::unexpected("the payload of the event " + std::string(event) + " is not JSON");
    }
    if (ended_) return std::unexpected("the application has ended");
    post_to_main([this, event = std::string(event), payload = std::move(payload_json),
                  target = std::move(target)] {
      for (const auto& t : listeners_.targets(event, target)) {
        if (ShellWindow* w = find(t.window)) w->run_script(delivery_script(event, t.ids, payload));
      }
    });
    return {};
  }

  void request_exit(int code) {
    // Posted, so a command that asks for the end still returns and answers first.
    post_to_main([this, code] {
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  TaskRuntime& runtime() {
    std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<TaskRuntime>(); });
    return *runtime_;
  }

  const base::Json& updater_settings() const {
    static const base::Json none = base::Json::object();
    auto it = context_.config.plugins.find("updater");
    return it == context_.config.plugins.end() ? none : *it;
  }

  // What must happen before the self-update starts its installer and ends the process. The
  // windows stay: an update whose installer then fails to start leaves the launcher exactly as it
  // was, and the web content processes end by themselves when this process ends.
  void cleanup_before_exit() { std::fflush(nullptr); }

 private:
  static std::string filter_folder(const char* base) {
    gchar* folder = g_build_filename(base, g_get_prgname(), "ContentFilters", nullptr);
    std::string out = folder;
    g_free(folder);
    return out;
  }

  ShellWindow* find(std::string_view label) const {
    for (const auto& w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }

  // The page's calls run from a queue, a few at a time, when the loop has nothing more urgent to
  // do: the engine hands over all the messages that have come in at once, and running them
  // there, each read and parsed, would hold up the window (input, drawing) for as long as they
  // all take.
  void run_soon(std::function<void()> job) {
    jobs_.push_back(std::move(job));
    if (!jobs_source_) {
      jobs_source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_jobs, this, nullptr);
    }
  }

  static gboolean run_jobs(gpointer self) {
    auto* app = static_cast<GtkApplication*>(self);
    const gint64 until = g_get_monotonic_time() + JOBS_TURN_US;
    do {
      auto job = std::move(app->jobs_.front());
      app->jobs_.pop_front();
      job();
    } while (!app->jobs_.empty() && g_get_monotonic_time() < until);
    if (!app->jobs_.empty()) return G_SOURCE_CONTINUE;
    app->jobs_source_ = 0;
    return G_SOURCE_REMOVE;
  }

  void create_windows() {
    for (const auto& config : context_.config.windows) {
      if (!config.create) continue;
      std::vector<std::string> scripts{bridge_page_script(config.label)};
      if (context_.config.global_interface) {
        scripts.insert(scripts.end(), context_.interface_scripts.begin(),
                       context_.interface_scripts.end());
      }
      ShellWindow::Events events;
      events.message = [this](ShellWindow& w, std::string message,
                              WebKitScriptMessageReply* reply) {
        on_message(w, std::move(message), reply);
      };
      events.load_committed = [this](ShellWindow& w) {
        listeners_.forget(w.label());
        bridge_.new_page(w.label());
      };
      events.load_finished = [this](ShellWindow& w) {
        if (builder_.hooks().page_loaded) builder_.hooks().page_loaded(w.label());
      };
      events.destroyed = [this](ShellWindow& w) { on_destroyed(w); };
      events.engine_failed = [](ShellWindow& w, const std::string& reason) {
        const std::string what = "its web content ended " +
                                 std::to_string(ShellWindow::MAX_PROCESS_ENDS) +
                                 " times within a minute; the last time it " + reason;
        show_fatal_error(
            "The launcher's window stopped working, and the launcher must close: " + what + ".",
            "the window " + w.label() + " cannot show its page: " + what);
      };
      events.start_failed = [](ShellWindow& w, const std::string& reason) {
        show_start_failure("the window " + w.label() + " cannot show its page: " + reason);
      };
      windows_.push_back(std::make_unique<ShellWindow>(
          web_context_, request_filter_.get(), config, context_.default_window_icon,
          bridge_world_script(builder_.command_key()), scripts, start_page_url(config.page),
          std::move(events)));
    }
  }

  void on_destroyed(ShellWindow& window) {
    listeners_.forget(window.label());
    bridge_.new_page(window.label());
    std::erase_if(windows_, [&](const auto& w) { return w.get() == &window; });
    // The last window closing ends the application.
    if (windows_.empty()) {
      exit_code_ = 0;
      gtk_main_quit();
    }
  }

  void on_message(ShellWindow& window, std::string message, WebKitScriptMessageReply* reply) {
    // The reply stays referenced until the answer is given, which may be much later, from a task;
    // the task may also drop the last copy of the responder, so the release is sent to the main
    // loop.
    struct Pending {
      explicit Pending(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
      ~Pending() { webkit_script_message_reply_unref(reply); }
      Pending(const Pending&) = delete;
      Pending& operator=(const Pending&) = delete;
      WebKitScriptMessageReply* reply;
    };
    auto pending = released_on_main(std::make_unique<Pending>(reply));
    Responder responder([this, pending](bool ok, std::string json) {
      auto answer = [this, pending, envelope = (ok ? "o" : "e") + json] {
        GObjectPtr<JSCValue> value(jsc_value_new_string(answer_context(), envelope.c_str()));
        webkit_script_message_reply_return_value(pending->reply, value.get());
      };
      if (on_main_thread()) {
        answer();
      } else {
        post_to_main(std::move(answer));
      }
    });
    // Only the top frame has the bridge; the origin of its calls is the page that frame has
    // loaded, never anything the message claims.
    bridge_.handle(std::move(message), window.label(), window.page_url(), std::move(responder),
                   handle_);
  }

  // The context the answers' values are made in: the shell's own, kept for the whole run. The
  // context that a message's value comes in is the engine's, which drops it when no message has
  // come for about ten seconds; once a held reference is the last, letting it go destroys the
  // engine's virtual machine at a moment the engine doesn't expect, which now and then crashes
  // the process (calls answered that late, such as release requests that wait out their
  // connection, did). It is made at the first answer, after the engine has set itself up for
  // the page's messages: one made before the engine's first message kept the messages from
  // arriving at all.
  JSCContext* answer_context() {
    if (!answer_context_) answer_context_.reset(jsc_context_new());
    return answer_context_.get();
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<GtkApplication*>(self);
    char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    auto served = serve_asset(app->context_.assets, path ? path : "",
                              [app](const std::vector<std::string>& hashes) {
                                return policy_text(app->policy_, hashes);
                              });
    g_free(path);
    std::string body = served ? std::move(served->body) : std::string();
    const auto length = static_cast<gint64>(body.size());
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), length));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served) {
      webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
      webkit_uri_scheme_response_set_content_type(response.get(), served->mime.c_str());
      // WebKit drops the Content-Type for fetch() unless it is also in the header map.
      soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
      if (served->policy) {
        soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
      }
    } else {
      webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  Builder builder_;
  AppContext context_;
  EventListeners listeners_;
  Bridge bridge_;
  std::shared_ptr<Handle> handle_;
  // The policy the page is served with.
  std::vector<PolicyDirective> policy_;
  WebKitWebContext* web_context_ = nullptr;
  RequestFilter request_filter_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  GObjectPtr<JSCContext> answer_context_;
  // How long one turn of the loop runs queued calls at most, past the call that crosses it.
  static constexpr gint64 JOBS_TURN_US = 8000;
  std::deque<std::function<void()>> jobs_;
  guint jobs_source_ = 0;
  std::once_flag runtime_once_;
  std::unique_ptr<TaskRuntime> runtime_;
  int exit_code_ = 0;
  std::atomic<bool> ended_{false};
};

std::expected<void, std::string> Handle::emit(std::string_view event, std::string payload) {
  return app_.emit(event, std::move(payload), std::nullopt);
}
void Handle::request_exit(int code) {
  app_.request_exit(code);
}
TaskRuntime& Handle::runtime() {
  return app_.runtime();
}
const base::Json& Handle::updater_settings() const {
  return app_.updater_settings();
}
void Handle::cleanup_before_exit() {
  app_.cleanup_before_exit();
}

}  // namespace

}  // namespace zorla::shell::gtk

namespace zorla::shell {

std::expected<std::unique_ptr<Application>, std::string> build_application(Builder builder,
                                                                           AppContext context) {
  g_set_prgname(context.package.program_name.c_str());
  g_set_application_name(context.package.name.c_str());
  // The engine's sandbox shows the web process folders inside the user's cache folder; where
  // that path is taken by a file, no web process can start, and the engine ends the program
  // without a word.
  const char* cache = g_get_user_cache_dir();
  struct stat info {};
  if (::stat(cache, &info) == 0 ? !S_ISDIR(info.st_mode) : errno == ENOTDIR) {
    return std::unexpected(std::string("the web engine cannot start: ") + cache +
                           " is not a folder");
  }
  // Before anything reads the runtime folder, which is then kept for the process's life.
  if (auto settled = gtk::settle_engine_runtime_folder(); !settled) {
    return std::unexpected("the web engine cannot start: " + settled.error());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("the event loop cannot be created: no display could be opened");
  }
  if (auto ready = builder.init_facilities(context); !ready) {
    return std::unexpected(ready.error());
  }
  return std::make_unique<gtk::GtkApplication>(std::move(builder), std::move(context));
}

void fail_at_start(const std::string& message) {
  if (gtk_init_check(nullptr, nullptr)) {
    gtk::show_start_failure(message);
    // The dialog's answer ends the process.
    gtk_main();
  }
  fail_fast(message);
}

}  // namespace zorla::shell
