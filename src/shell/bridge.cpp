#include "shell/bridge.hpp"

#include <array>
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

std::optional<std::string> string_arg(const base::Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<uint64_t> id_arg(const base::Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::string missing(std::string_view command, std::string_view key) {
  return "The " + std::string(command) + " operation needs the argument " + std::string(key) + ".";
}

}  // namespace

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto json = base::Json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  BridgeMessage out;
  auto key = string_arg(json, "key");
  auto cmd = string_arg(json, "cmd");
  if (!key || !cmd) return std::nullopt;
  out.key = std::move(*key);
  out.cmd = std::move(*cmd);
  out.url = string_arg(json, "url").value_or("");
  if (auto args = json.find("args"); args != json.end()) out.args = std::move(*args);
  return out;
}

bool is_local_url(std::string_view url) {
  return url.starts_with(ASSET_ORIGIN);
}

Bridge::Bridge(const AppContext& context, std::string command_key, CommandHandler handler,
               std::set<std::string, std::less<>> registered_groups, ShellHost& host,
               EventListeners& listeners)
    : context_(context),
      key_(std::move(command_key)),
      handler_(std::move(handler)),
      groups_(std::move(registered_groups)),
      host_(host),
      listeners_(listeners) {}

void Bridge::handle(std::string_view message, const std::string& window, Responder responder,
                    std::shared_ptr<AppHandle> app) {
  auto parsed = parse_bridge_message(message);
  // The key test comes before everything else: a call without it never reaches a handler.
  if (!parsed || !same_key(key_, parsed->key)) {
    responder.fail(KEY_REFUSAL);
    return;
  }
  const CallOrigin origin{is_local_url(parsed->url), parsed->url, window, window};
  const std::string& name = parsed->cmd;
  const bool is_operation = name.starts_with(PLUGIN_PREFIX);

  // The launcher's own commands from its own page pass unchecked; everything else is checked.
  if ((is_operation || !origin.local) && !has_access(context_.permissions.resolved, name, origin)) {
    responder.fail("Command " + name + " not allowed by ACL");
    return;
  }
  if (is_operation) {
    std::string_view rest = std::string_view(name).substr(PLUGIN_PREFIX.size());
    const size_t bar = rest.find('|');
    const auto group = rest.substr(0, bar);
    const auto command = bar == rest.npos ? std::string_view{} : rest.substr(bar + 1);
    if (!groups_.contains(group)) {
      responder.fail("plugin " + std::string(group) + " not found");
      return;
    }
    run_operation(group, command, window, parsed->args, responder);
    return;
  }

  Responder kept = responder;
  try {
    if (!handler_ || !handler_(Call{name, std::move(parsed->args), responder, std::move(app)})) {
      kept.fail("Command " + name + " not found");
    }
  } catch (const std::exception& e) {
    if (!kept.answered()) kept.fail(e.what());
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
  auto event = string_arg(args, "event");
  if (!event) return responder.fail(missing(command, "event"));
  if (auto valid = check_event_name(*event); !valid) return responder.fail(valid.error());

  if (command == "listen" || command == "unlisten") {
    auto id = id_arg(args, "handler");
    if (!id) return responder.fail(missing(command, "handler"));
    if (command == "listen") {
      listeners_.listen(window, *event, *id);
      return responder.answer_json(std::to_string(*id));
    }
    listeners_.unlisten(window, *event, *id);
    return responder.answer_null();
  }
  if (command == "emit" || command == "emit_to") {
    std::optional<std::string> target;
    if (command == "emit_to") {
      target = string_arg(args, "target");
      if (!target) return responder.fail(missing(command, "target"));
    }
    base::Json payload = args.is_object() && args.contains("payload") ? args["payload"] : nullptr;
    auto sent = host_.emit(*event, base::to_json_text(payload), std::move(target));
    if (!sent) return responder.fail(sent.error());
    return responder.answer_null();
  }
  responder.fail(not_supported("event", command));
}

void Bridge::run_window(std::string_view command, const std::string& window, const base::Json& args,
                        Responder& responder) {
  const std::string label = string_arg(args, "label").value_or(window);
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
      auto value = host_.query(label, command, args);
      if (!value) return responder.fail(value.error());
      return responder.answer_json(base::to_json_text(*value));
    }
  }
  responder.fail(not_supported("window", command));
}

}  // namespace zorla::shell
