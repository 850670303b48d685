// The launcher's start-up with a test page and a few test commands: the page reports what it
// sees through "report", which is printed on standard output for the window tests.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/dispatch.hpp"
#include "main/context.hpp"
#include "platform/memory_registry.hpp"
#include "platform/process.hpp"
#include "shell/application.hpp"
#include "window_pages.hpp"

namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A page call held back by "late".
std::mutex late_mutex;
std::optional<zorla::shell::Responder> late;

}  // namespace

int main() {
  using namespace zorla;
  static platform::MemoryRegistry registry;
  static const auto processes = platform::system_process_starter({});
  static const commands::Services services{registry, *processes, "/tmp"};

  shell::Builder builder;
  builder.register_updater();
  builder.set_command_handler([](shell::Call call) {
    if (call.name == "report") {
      print_line("REPORT " + base::to_json_text(call.args));
      call.responder.answer_null();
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
    if (call.name == "late") {
      // Kept unanswered until the window is gone.
      std::lock_guard lock(late_mutex);
      late.emplace(call.responder);
      return true;
    }
    if (call.name == "cleanup") {
      // As the self-update does before it starts an installer: from a worker thread. A call
      // still pending is answered afterwards, and its last copy let go, on that worker.
      std::thread([app = call.app] {
        app->cleanup_before_exit();
        print_line("CLEANED");
        std::optional<shell::Responder> pending;
        {
          std::lock_guard lock(late_mutex);
          pending.swap(late);
        }
        if (pending) {
          pending->answer_null();
          pending.reset();
          print_line("LATE-ANSWERED");
        }
      }).detach();
      call.responder.answer_null();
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
  builder.set_hooks({[](const std::string& window) { print_line("LOADED " + window); }});

  auto app = shell::build_application(std::move(builder), build_context(test::window_pages()));
  if (!app) {
    print_line("BUILD-FAILED " + app.error());
    return 3;
  }
  const int code = (*app)->run();
  std::fflush(nullptr);
  std::_Exit(code);
}
