// The command bridge: checks each page call's key, origin and permissions, and routes it to the
// launcher's command handler or to one of the shell's own operations.
#pragma once

#include <expected>
#include <functional>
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
inline constexpr std::string_view NOT_A_CALL_REFUSAL =
    "The call was refused: its message does not name a command.";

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
  Bridge(const AppContext& context, std::string command_key, CommandHandler handler,
         std::set<std::string, std::less<>> registered_groups, ShellHost& host,
         EventListeners& listeners);

  // One call from the page in `window`. `page_url` is the address of the page that sent it as
  // the web view knows it, never anything the message says; only the window's own start page
  // counts as local. The responder takes exactly one
  // answer, now or later; nothing a call does raises out of here.
  void handle(std::string_view message, const std::string& window, std::string_view page_url,
              Responder responder, std::shared_ptr<AppHandle> app) noexcept;

  const std::string& command_key() const { return key_; }

 private:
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
};

}  // namespace zorla::shell
