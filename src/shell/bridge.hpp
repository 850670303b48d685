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

struct BridgeMessage {
  std::string key;
  std::string url;  // the calling page's address when the bridge was injected
  std::string cmd;
  base::Json args;  // null when the page passed none
};

// Nothing when the text is not a bridge message.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// True for an address on the asset origin: the launcher's own page.
bool is_local_url(std::string_view url);

class Bridge {
 public:
  Bridge(const AppContext& context, std::string command_key, CommandHandler handler,
         std::set<std::string, std::less<>> registered_groups, ShellHost& host,
         EventListeners& listeners);

  // One call from the page in `window`; the responder takes exactly one answer, now or later.
  void handle(std::string_view message, const std::string& window, Responder responder,
              std::shared_ptr<AppHandle> app);

  const std::string& command_key() const { return key_; }

 private:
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
