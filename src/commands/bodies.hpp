// The command bodies the dispatcher hands a matched call to, one file a concern. Each takes the
// call it is given (answers it, or starts the task that will) and returns true, which the
// dispatcher passes on as "handled".
#pragma once

#include <expected>
#include <new>
#include <string>
#include <utility>

#include "commands/services.hpp"
#include "shell/call.hpp"
#include "shell/runtime.hpp"

namespace zorla::commands {

// actions.cpp
bool launch_command(const Services& services, shell::Call& call);
bool uninstall_command(const Services& services, shell::Call& call);
bool open_folder_command(const Services& services, shell::Call& call);
bool open_url_command(const Services& services, shell::Call& call);
// removal.cpp
bool launcher_uninstall_command(const Services& services, shell::Call& call);
// state.cpp
bool app_state_command(const Services& services, shell::Call& call);
// install.cpp
bool install_command(const Services& services, shell::Call& call);
// self_update.cpp
bool launcher_update_command(const Services& services, shell::Call& call);
bool launcher_install_update_command(const Services& services, shell::Call& call);

// Runs `body` and turns anything it throws into the call's failure, so no exception crosses
// into the shell or out of a task. The page gets a sentence of the launcher's own: a library's
// or the runtime's words mean nothing to the user.
template <typename Body>
void guarded(shell::Responder& responder, Body&& body) noexcept {
  const auto fail = [&](const char* text) noexcept {
    try {
      if (!responder.answered()) responder.fail(text);
    } catch (...) {
      // Not even the failure could be sent; the call stays unanswered rather than end the process.
    }
  };
  try {
    std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    fail("The launcher ran out of memory.");
  } catch (...) {
    fail("Something went wrong.");
  }
}

// Answers a body's outcome: null on success, its message as the failure otherwise.
inline void answer_outcome(shell::Responder& responder,
                           const std::expected<void, std::string>& outcome) {
  if (outcome) {
    responder.answer_null();
  } else {
    responder.fail(outcome.error());
  }
}

// Moves the call into a detached task on the shell's runtime; `body(services, call)` runs
// there and answers the call.
template <typename Body>
void start_task(const Services& services, shell::Call& call, Body body) {
  auto app = call.app;
  app->runtime().spawn([&services, call = std::move(call), body = std::move(body)]() mutable {
    guarded(call.responder, [&] { body(services, call); });
  });
}

}  // namespace zorla::commands
