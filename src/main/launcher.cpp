#include "main/launcher.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "commands/dispatch.hpp"
#include "launcher_assets.hpp"
#include "main/context.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"

namespace zorla {

namespace {

constexpr const char* CONTEXT_THREAD = "context-build";

// Builds the context on a thread of its own with an 8 MiB stack and waits for it; nothing else
// runs meanwhile. A failure ends the process from the main thread, which can show it.
shell::AppContext build_context_on_thread(shell::AssetTable assets) {
  struct Work {
    shell::AssetTable assets;
    std::unique_ptr<shell::AppContext> context;
    std::string failure;
  } work{std::move(assets), nullptr, {}};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* w = static_cast<Work*>(arg);
        pthread_setname_np(pthread_self(), CONTEXT_THREAD);
        try {
          w->context = std::make_unique<shell::AppContext>(build_context(std::move(w->assets)));
        } catch (const std::exception& e) {
          w->failure = std::string("thread '") + CONTEXT_THREAD + "' failed: " + e.what();
        }
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    shell::fail_at_start("unable to create thread with 8MiB stack: " +
                         platform::system_error(rc).text);
  }
  pthread_join(thread, nullptr);
  if (!work.context) shell::fail_at_start(work.failure);
  return std::move(*work.context);
}

}  // namespace

void detail::launcher_main_with(shell::Hooks hooks) {
  // What the commands need of the world. They live as long as the process: the process ends
  // inside the event loop below, never by leaving this function.
  static const auto registry = platform::system_registry();
  // Without its own path the program search skips the launcher's folder.
  static const auto processes = platform::system_process_starter([] {
    auto own = platform::own_program_path();
    return own ? own->parent_path() : std::filesystem::path();
  }());
  static const commands::Services services{*registry, *processes, platform::temp_dir()};

  shell::Builder builder;
  builder.register_updater();
  builder.set_command_handler(
      [](shell::Call call) { return commands::dispatch_command(services, std::move(call)); });
  builder.set_hooks(std::move(hooks));

  shell::AppContext context = build_context_on_thread(launcher_assets());

  auto app = shell::build_application(std::move(builder), std::move(context));
  if (!app) shell::fail_at_start("error while running the ZORLA Launcher: " + app.error());
  const int code = (*app)->run();
  // The end of the event loop is the end of the process: nothing is wound down first.
  shell::end_process(code);
}

void launcher_main() {
  detail::launcher_main_with({});
}

}  // namespace zorla
