// The command bridge: checks each page call's key, origin and permissions, and routes it to the
// launcher's command handler or to one of the shell's own operations.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "shell/call.hpp"
#include "shell/context.hpp"
#include "shell/events.hpp"

namespace zorla::shell {

// The launcher's command handler: true when it took the call (and answers it), false when it
// does not know the name.
using CommandHandler = std::function<bool(Call call)>;

// What the bridge needs the engine backend to do. Called on the event-loop thread.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  virtual bool has_window(std::string_view label) const = 0;
  virtual void minimize(std::string_view label) = 0;
  virtual void toggle_maximize(std::string_view label) = 0;
  virtual void close(std::string_view label) = 0;
  virtual void start_dragging(std::string_view label) = 0;
  // One of the window's read-only queries; the error when the shell has no such query.
  virtual std::expected<base::Json, std::string> query(std::string_view label,
                                                       std::string_view query,
                                                       const base::Json& args) = 0;
  // Delivers an event to the pages of every window, or of `target` alone.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string payload_json,
                                                std::optional<std::string> target) = 0;
};

// The refusal for a call without this run's command key.
inline constexpr std::string_view KEY_REFUSAL =
    "The call was refused: it did not carry this "
    "window's command key.";

// Bounds on one call's message: its length in bytes and how deep its arrays and objects nest.
// Nothing that reads a message recurses deeper than the nesting bound. The launcher's page sends
// calls of about a hundred bytes; the size bound leaves ample room above that and keeps calls far
// below the sizes at which the engine, handed several large messages at once, can stall the
// event loop.
inline constexpr size_t MAX_MESSAGE_BYTES = 64 * 1024;
inline constexpr size_t MAX_MESSAGE_DEPTH = 256;

inline constexpr std::string_view TOO_LARGE_REFUSAL =
    "The call was refused: its message is larger than 64 KiB.";
static_assert(MAX_MESSAGE_BYTES == 64 * 1024, "the refusal above names the bound");
inline constexpr std::string_view TOO_DEEP_REFUSAL =
    "The call was refused: its message nests deeper than 256 levels.";
inline constexpr std::string_view NOT_JSON_REFUSAL =
    "The call was refused: its message is not valid JSON.";
inline constexpr std::string_view LONE_SURROGATE_REFUSAL =
    "The call was refused: a string in its message holds an unpaired UTF-16 surrogate.";
inline constexpr std::string_view PAGE_GONE_REFUSAL = "The call was refused: its page has gone.";
inline constexpr std::string_view NOT_A_CALL_REFUSAL =
    "The call was refused: its message does not name a command.";

// How many calls of one page may wait for their answers at once. The launcher's page has a
// handful out at a time (its start-up, a state poll, the self-update check, an install); the
// bound leaves ample room above that, and keeps a flood of calls from holding up the event loop
// and from piling up in the shell's memory.
inline constexpr size_t MAX_WAITING_CALLS = 64;
inline constexpr std::string_view TOO_MANY_REFUSAL =
    "The call was refused: 64 calls of this page are already waiting for their answers.";
static_assert(MAX_WAITING_CALLS == 64, "the refusal above names the bound");

struct BridgeMessage {
  std::string cmd;
  base::Json args;  // null when the page passed none
};

// The call that `text` carries, or the refusal text that says why there is none. The key is
// tested before anything else of the call is looked at.
std::expected<BridgeMessage, std::string_view> parse_bridge_message(std::string_view text,
                                                                    std::string_view command_key);

// The deepest nesting of arrays and objects in a JSON text, counted without parsing it and
// without recursion; strings are skipped.
size_t json_nesting_depth(std::string_view text);

// True for an address on the asset origin.
bool is_local_url(std::string_view url);

// The address of a window's start page: its page on the asset origin, with no query and no
// fragment.
std::string start_page_url(std::string_view page);

class Bridge {
 public:
  // Runs a job on the event loop's thread soon, after what is waiting there.
  using Scheduler = std::function<void(std::function<void()> job)>;

  // Without a scheduler, each call runs as it comes.
  Bridge(const AppContext& context, std::string command_key, CommandHandler handler,
         std::set<std::string, std::less<>> registered_groups, ShellHost& host,
         EventListeners& listeners, Scheduler later = {});

  // One call from the page in `window`. `page_url` is the address of the page that sent it as
  // the web view knows it, never anything the message says; only the window's own start page
  // counts as local. The call takes its place among its page's waiting calls at once, or is
  // refused; what it asks is read and done through the scheduler, and not at all when its page
  // has gone by then. The responder takes exactly one answer, now or later; nothing a call does
  // raises out of here.
  void handle(std::string message, const std::string& window, std::string_view page_url,
              Responder responder, std::shared_ptr<AppHandle> app) noexcept;

  // The window has a new page, or lost its page with its web process: the new page's calls are
  // counted from none, and answers to the old page's calls no longer count.
  void new_page(std::string_view window);

  const std::string& command_key() const { return key_; }

 private:
  using Waiting = std::shared_ptr<std::atomic<size_t>>;
  void run(const std::string& message, const std::string& window, const std::string& page_url,
           const Waiting& page, Responder& responder, std::shared_ptr<AppHandle> app) noexcept;
  bool is_start_page(std::string_view window, std::string_view page_url) const;
  void dispatch(BridgeMessage& call, const CallOrigin& origin, Responder& responder,
                std::shared_ptr<AppHandle> app);
  void run_operation(std::string_view group, std::string_view command, const std::string& window,
                     const base::Json& args, Responder& responder);
  void run_event(std::string_view command, const std::string& window, const base::Json& args,
                 Responder& responder);
  void run_window(std::string_view command, const std::string& window, const base::Json& args,
                  Responder& responder);

  const AppContext& context_;
  std::string key_;
  CommandHandler handler_;
  std::set<std::string, std::less<>> groups_;
  ShellHost& host_;
  EventListeners& listeners_;
  Scheduler later_;
  // The calls of each window's page that wait for their answers; a new page gets a new count.
  // Counted on the event loop's thread; an answer may give its place back from any thread.
  std::map<std::string, Waiting, std::less<>> waiting_;
};

}  // namespace zorla::shell
