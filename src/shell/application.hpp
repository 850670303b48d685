// Building and running the application: the builder collects the command handler and the
// facilities, the engine backend turns it and the application context into a running window.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "shell/bridge.hpp"
#include "shell/context.hpp"

namespace zorla::shell {

// Observers for tests and measurements; the launcher sets none.
struct Hooks {
  // A window's page finished loading; called on the event-loop thread.
  std::function<void(const std::string& window)> page_loaded;
};

class Builder {
 public:
  // Draws this run's command key.
  Builder();

  // The self-update facility; it reads and checks its "updater" settings during the build.
  void register_updater() { updater_ = true; }
  // Replaces the default handler, which handles no command.
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

  const std::string& command_key() const { return key_; }
  CommandHandler take_handler() { return std::move(handler_); }
  const Hooks& hooks() const { return hooks_; }
  // The groups whose operations the shell runs: its core facilities and the registered ones.
  std::set<std::string, std::less<>> operation_groups() const;
  // Initialises the registered facilities from their settings; the error describes the first
  // that fails.
  std::expected<void, std::string> init_facilities(const AppContext& context) const;

 private:
  std::string key_;
  bool updater_ = false;
  CommandHandler handler_;
  Hooks hooks_;
};

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on the calling thread until the last window closes or an exit is
  // requested; gives the exit code.
  virtual int run() = 0;
};

// Ends the process at once with `code`: output is flushed, nothing else is wound down. In
// builds with AddressSanitizer the leak check runs first, which leaving through _Exit skips.
[[noreturn]] void end_process(int code);

// Ends the process at once as a fatal error: `message` goes to standard error and the process
// aborts, so nothing else runs and no caller can take the end for a normal one.
[[noreturn]] void fail_fast(const std::string& message);

// Defined by the engine backend: ends the process as a fatal error during start-up, like
// fail_fast, once the user has read why. Where a display can be opened, a native error dialog
// shows the reason first and closing it ends the process; without one, only standard error gets
// `message`.
[[noreturn]] void fail_at_start(const std::string& message);

// Defined by the engine backend: creates the event loop and the application; the windows are
// created on the loop's first turn.
std::expected<std::unique_ptr<Application>, std::string> build_application(Builder builder,
                                                                           AppContext context);

}  // namespace zorla::shell
