// A command call as the shell hands it to the launcher: its name, its JSON arguments, the
// one-shot responder back to the page, and the running application.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zorla::shell {

class TaskRuntime;

// The running application as commands see it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers a named event with a JSON payload to every page. Callable from any thread; a
  // failure of delivery is returned, never raised.
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                std::string payload_json) = 0;
  // Asks the event loop to end the process with `code` once the current command has returned.
  virtual void request_exit(int code) = 0;
  // The shell's task runtime, created on first use.
  virtual TaskRuntime& runtime() = 0;
  // The self-update settings of the application context (the "updater" plugin entry); each
  // self-update call sets up its own updater from them.
  virtual const base::Json& updater_settings() const = 0;
  // The shell's clean-up before the process ends, run before an update installer starts. It
  // leaves the application running as it was, since the start may still be refused.
  virtual void cleanup_before_exit() = 0;
};

// The channel back to the page's pending call. It takes exactly one answer; copies share it, so
// the shell can keep one while the call travels into a task.
class Responder {
 public:
  // `ok` true: `json` is the success body; false: `json` is the failure value.
  using Sink = std::function<void(bool ok, std::string json)>;

  explicit Responder(Sink sink);

  void answer_text(std::string_view text);  // a JSON string holding the text
  void answer_null();
  void answer_json(std::string json_text);  // a prepared JSON text, sent unchanged
  void fail(std::string_view message);      // rejects with the message as a JSON string
  // An answer as a sink takes it: the success body or the failure value, sent unchanged.
  void deliver(bool ok, std::string json);

  bool answered() const;

 private:
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

struct Call {
  std::string name;
  base::Json args;  // the argument object, or null when the page passed none
  Responder responder;
  std::shared_ptr<AppHandle> app;
};

// The shell's argument reader for a string argument: the owned text, or the failure text that
// names the key and the command.
std::expected<std::string, std::string> read_string_arg(const Call& call, std::string_view key);

}  // namespace zorla::shell
