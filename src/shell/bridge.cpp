#include "shell/bridge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

#include "shell/command_key.hpp"
#include "shell/scripts.hpp"

namespace zorla::shell {

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// The window's read-only queries that this shell answers.
constexpr std::array<std::string_view, 25> WINDOW_QUERIES{
    "get_all_windows",    "scale_factor",    "inner_position",
    "outer_position",     "inner_size",      "outer_size",
    "is_fullscreen",      "is_minimized",    "is_maximized",
    "is_focused",         "is_decorated",    "is_resizable",
    "is_maximizable",     "is_minimizable",  "is_closable",
    "is_visible",         "is_enabled",      "title",
    "current_monitor",    "primary_monitor", "monitor_from_point",
    "available_monitors", "cursor_position", "theme",
    "is_always_on_top"};

std::string not_supported(std::string_view group, std::string_view command) {
  return "The shell has no " + std::string(command) + " operation in its " + std::string(group) +
         " facility.";
}

// An operation's arguments as the page sent them. Each read gives the value or a failure text
// that names the operation and the argument; nothing here raises.
class OperationArgs {
 public:
  OperationArgs(std::string_view command, const base::Json& args)
      : command_(command), args_(args) {}

  // A string; `fallback` stands in for an absent one.
  std::expected<std::string, std::string> text(
      const char* key, std::optional<std::string> fallback = std::nullopt) const {
    const base::Json* value = find(key);
    if (!value && fallback) return std::move(*fallback);
    if (!value) return std::unexpected(missing(key));
    if (!value->is_string()) return std::unexpected(wrong_type(key, "a string", *value));
    return value->get<std::string>();
  }

  // A listener's number: a whole number, 0 or more.
  std::expected<uint64_t, std::string> id(const char* key) const {
    const base::Json* value = find(key);
    if (!value) return std::unexpected(missing(key));
    if (!value->is_number_unsigned()) {
      return std::unexpected(wrong_type(key, "a whole number of 0 or more", *value));
    }
    return value->get<uint64_t>();
  }

  std::expected<double, std::string> number(const char* key) const {
    const base::Json* value = find(key);
    if (!value) return std::unexpected(missing(key));
    if (!value->is_number() || !std::isfinite(value->get<double>())) {
      return std::unexpected(wrong_type(key, "a number", *value));
    }
    return value->get<double>();
  }

  // Any JSON value; null when absent.
  const base::Json& value(const char* key) const {
    static const base::Json none;
    const base::Json* value = find(key);
    return value ? *value : none;
  }

 private:
  const base::Json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  std::string missing(std::string_view key) const {
    return "The " + std::string(command_) + " operation needs the argument " + std::string(key) +
           ".";
  }
  std::string wrong_type(std::string_view key, std::string_view wanted,
                         const base::Json& given) const {
    return "The " + std::string(command_) + " operation needs the argument " + std::string(key) +
           " as " + std::string(wanted) + ", not " + article(given.type_name()) + ".";
  }
  static std::string article(std::string_view type) {
    const bool vowel = !type.empty() && std::string_view("aeiou").find(type[0]) != type.npos;
    return (vowel ? "an " : "a ") + std::string(type);
  }

  std::string_view command_;
  const base::Json& args_;
};

// One call's place among those its page has waiting: given back as its answer goes, or as the
// call is dropped unanswered, whichever comes first.
class WaitingPlace {
 public:
  explicit WaitingPlace(std::shared_ptr<std::atomic<size_t>> count) : count_(std::move(count)) {
    count_->fetch_add(1);
  }
  ~WaitingPlace() { give_back(); }
  WaitingPlace(const WaitingPlace&) = delete;
  WaitingPlace& operator=(const WaitingPlace&) = delete;
  void give_back() {
    if (!given_back_.exchange(true)) count_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<size_t>> count_;
  std::atomic<bool> given_back_{false};
};

void fail_unanswered(Responder& responder, std::string_view text) noexcept {
  try {
    if (!responder.answered()) responder.fail(text);
  } catch (...) {
    // The page's call stays unanswered; nothing else is left to tell it.
  }
}

// `text` with each escape of an unpaired UTF-16 surrogate replaced by that of U+FFFD; none when
// it holds no such escape.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
  // A backslash in JSON only starts an escape inside a string, and escapes never overlap, so the
  // text is read escape by escape without tracking the strings.
  auto code_at = [&](size_t at) -> std::optional<unsigned> {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
      return std::nullopt;
    }
    unsigned code = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      const char c = text[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      code = code * 16 + static_cast<unsigned>(digit);
    }
    return code;
  };
  auto is_high = [](std::optional<unsigned> c) { return c && *c >= 0xD800 && *c <= 0xDBFF; };
  auto is_low = [](std::optional<unsigned> c) { return c && *c >= 0xDC00 && *c <= 0xDFFF; };
  std::string out;
  size_t copied = 0;
  bool found = false;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\') continue;
    const auto code = code_at(at);
    if (!code) {
      ++at;  // a two-character escape, or no escape at all
      continue;
    }
    if (is_high(code) && is_low(code_at(at + 6))) {
      at += 11;
      continue;
    }
    if (is_high(code) || is_low(code)) {
      found = true;
      out.append(text.substr(copied, at - copied)).append("\\ufffd");
      copied = at + 6;
    }
    at += 5;
  }
  if (!found) return std::nullopt;
  return out.append(text.substr(copied));
}

}  // namespace

size_t json_nesting_depth(std::string_view text) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::expected<BridgeMessage, std::string_view> parse_bridge_message(std::string_view text,
                                                                    std::string_view command_key) {
  if (text.size() > MAX_MESSAGE_BYTES) return std::unexpected(TOO_LARGE_REFUSAL);
  // Checked before parsing, so that no copy or answer of the value can recurse too deep.
  if (json_nesting_depth(text) > MAX_MESSAGE_DEPTH) return std::unexpected(TOO_DEEP_REFUSAL);
  auto json = base::Json::parse(text, nullptr, false);
  // The page's JSON writer gives an unpaired surrogate as its escape, which this parser takes
  // for no text; that refusal says so, once the message proves to be JSON but for it.
  bool lone_surrogate = false;
  if (json.is_discarded()) {
    if (auto mended = without_lone_surrogates(text)) {
      json = base::Json::parse(*mended, nullptr, false);
      lone_surrogate = !json.is_discarded();
    }
  }
  if (json.is_discarded()) return std::unexpected(NOT_JSON_REFUSAL);
  // The key test comes before everything else: a call without it never reaches a handler.
  const auto key = json.is_object() ? json.find("key") : json.end();
  if (!json.is_object() || key == json.end() || !key->is_string() ||
      !same_key(command_key, key->get_ref<const std::string&>())) {
    return std::unexpected(KEY_REFUSAL);
  }
  if (lone_surrogate) return std::unexpected(LONE_SURROGATE_REFUSAL);
  const auto cmd = json.find("cmd");
  if (cmd == json.end() || !cmd->is_string()) return std::unexpected(NOT_A_CALL_REFUSAL);
  BridgeMessage out;
  out.cmd = cmd->get<std::string>();
  if (auto args = json.find("args"); args != json.end()) out.args = std::move(*args);
  return out;
}

bool is_local_url(std::string_view url) {
  return url.starts_with(ASSET_ORIGIN);
}

std::string start_page_url(std::string_view page) {
  return std::string(ASSET_ORIGIN) + std::string(page);
}

Bridge::Bridge(const AppContext& context, std::string command_key, CommandHandler handler,
               std::set<std::string, std::less<>> registered_groups, ShellHost& host,
               EventListeners& listeners, Scheduler later)
    : context_(context),
      key_(std::move(command_key)),
      handler_(std::move(handler)),
      groups_(std::move(registered_groups)),
      host_(host),
      listeners_(listeners),
      later_(std::move(later)) {}

void Bridge::new_page(std::string_view window) {
  if (auto it = waiting_.find(window); it != waiting_.end()) waiting_.erase(it);
}

void Bridge::handle(std::string message, const std::string& window, std::string_view page_url,
                    Responder responder, std::shared_ptr<AppHandle> app) noexcept {
  Responder kept = responder;
  try {
    // Counted before anything of the message is read, so that a flood of calls costs the event
    // loop as little as can be.
    Waiting& waiting = waiting_[window];
    if (!waiting) waiting = std::make_shared<std::atomic<size_t>>(0);
    if (waiting->load() >= MAX_WAITING_CALLS) return responder.fail(TOO_MANY_REFUSAL);
    auto place = std::make_shared<WaitingPlace>(waiting);
    Responder counted([place, responder](bool ok, std::string json) mutable {
      place->give_back();
      responder.deliver(ok, std::move(json));
    });
    if (!later_) return run(message, window, std::string(page_url), waiting, counted, app);
    // A job that is dropped unanswered, as the event loop ends, gives its place back with it.
    later_([this, message = std::move(message), window, page_url = std::string(page_url),
            page = waiting, counted, app = std::move(app)]() mutable {
      run(message, window, page_url, page, counted, std::move(app));
    });
  } catch (const std::exception& e) {
    fail_unanswered(kept, e.what());
  } catch (...) {
    fail_unanswered(kept, "The call failed inside the shell.");
  }
}

void Bridge::run(const std::string& message, const std::string& window, const std::string& page_url,
                 const Waiting& page, Responder& responder,
                 std::shared_ptr<AppHandle> app) noexcept {
  Responder kept = responder;
  try {
    // A call of a page that has gone since is not done: what it asks would land on the page
    // that took its place (a listener, say, under a number of the old page's).
    const auto current = waiting_.find(window);
    if (current == waiting_.end() || current->second != page) {
      return responder.fail(PAGE_GONE_REFUSAL);
    }
    auto parsed = parse_bridge_message(message, key_);
    if (!parsed) return responder.fail(parsed.error());
    const CallOrigin origin{is_start_page(window, page_url), page_url, window, window};
    dispatch(*parsed, origin, responder, std::move(app));
  } catch (const std::exception& e) {
    fail_unanswered(kept, e.what());
  } catch (...) {
    fail_unanswered(kept, "The call failed inside the shell.");
  }
}

bool Bridge::is_start_page(std::string_view window, std::string_view page_url) const {
  // Another asset, or an engine's page at an address on the asset origin, is not the launcher's
  // page even though it shares the origin: its calls are remote, and remote calls are refused.
  for (const auto& config : context_.config.windows) {
    if (config.label == window) return page_url == start_page_url(config.page);
  }
  return false;
}

void Bridge::dispatch(BridgeMessage& call, const CallOrigin& origin, Responder& responder,
                      std::shared_ptr<AppHandle> app) {
  const std::string& name = call.cmd;
  const bool is_operation = name.starts_with(PLUGIN_PREFIX);

  // The launcher's own commands from its own page pass unchecked; everything else is checked.
  if ((is_operation || !origin.local) && !has_access(context_.permissions.resolved, name, origin)) {
    return responder.fail("Command " + name + " not allowed by ACL");
  }
  if (is_operation) {
    std::string_view rest = std::string_view(name).substr(PLUGIN_PREFIX.size());
    const size_t bar = rest.find('|');
    const auto group = rest.substr(0, bar);
    const auto command = bar == rest.npos ? std::string_view{} : rest.substr(bar + 1);
    if (!groups_.contains(group))
      return responder.fail("plugin " + std::string(group) + " not found");
    return run_operation(group, command, origin.window, call.args, responder);
  }
  if (!handler_ || !handler_(Call{name, std::move(call.args), responder, std::move(app)})) {
    responder.fail("Command " + name + " not found");
  }
}

void Bridge::run_operation(std::string_view group, std::string_view command,
                           const std::string& window, const base::Json& args,
                           Responder& responder) {
  if (group == "event") return run_event(command, window, args, responder);
  if (group == "window") return run_window(command, window, args, responder);
  responder.fail(not_supported(group, command));
}

void Bridge::run_event(std::string_view command, const std::string& window, const base::Json& args,
                       Responder& responder) {
  const OperationArgs read(command, args);
  if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") {
    return responder.fail(not_supported("event", command));
  }
  auto event = read.text("event");
  if (!event) return responder.fail(event.error());
  if (auto valid = check_event_name(*event); !valid) return responder.fail(valid.error());

  if (command == "listen" || command == "unlisten") {
    auto id = read.id("handler");
    if (!id) return responder.fail(id.error());
    if (command == "listen") {
      listeners_.listen(window, *event, *id);
      return responder.answer_json(std::to_string(*id));
    }
    listeners_.unlisten(window, *event, *id);
    return responder.answer_null();
  }
  std::optional<std::string> target;
  if (command == "emit_to") {
    auto named = read.text("target");
    if (!named) return responder.fail(named.error());
    target = std::move(*named);
  }
  auto sent = host_.emit(*event, base::to_json_text(read.value("payload")), std::move(target));
  if (!sent) return responder.fail(sent.error());
  responder.answer_null();
}

void Bridge::run_window(std::string_view command, const std::string& window, const base::Json& args,
                        Responder& responder) {
  const OperationArgs read(command, args);
  auto named = read.text("label", window);
  if (!named) return responder.fail(named.error());
  const std::string& label = *named;
  if (!host_.has_window(label)) return responder.fail("window " + label + " not found");

  struct Action {
    std::string_view name;
    void (ShellHost::*run)(std::string_view);
  };
  static constexpr std::array<Action, 5> ACTIONS{{
      {"minimize", &ShellHost::minimize},
      {"toggle_maximize", &ShellHost::toggle_maximize},
      {"internal_toggle_maximize", &ShellHost::toggle_maximize},
      {"close", &ShellHost::close},
      {"start_dragging", &ShellHost::start_dragging},
  }};
  for (const auto& action : ACTIONS) {
    if (command == action.name) {
      (host_.*action.run)(label);
      return responder.answer_null();
    }
  }
  for (auto query : WINDOW_QUERIES) {
    if (command == query) {
      base::Json checked = base::Json::object();
      if (command == "monitor_from_point") {
        // The only query that takes arguments: a point in physical pixels.
        for (const char* axis : {"x", "y"}) {
          auto n = read.number(axis);
          if (!n) return responder.fail(n.error());
          checked[axis] = *n;
        }
      }
      auto value = host_.query(label, command, checked);
      if (!value) return responder.fail(value.error());
      return responder.answer_json(base::to_json_text(*value));
    }
  }
  responder.fail(not_supported("window", command));
}

}  // namespace zorla::shell
