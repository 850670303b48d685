// A page call's message through the bridge: its bounds, parsing, the key test, the permission
// check and the shell's own operations, with a host that does nothing. The first byte picks the
// calling page and window; the rest is the message. Every call must be answered exactly once.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/settings.hpp"
#include "shell/bridge.hpp"
#include "shell/permissions.hpp"

namespace {

using namespace zorla;

constexpr std::string_view KEY = "0123456789abcdefghij";

class QuietHost final : public shell::ShellHost {
 public:
  bool has_window(std::string_view label) const override { return label == "main"; }
  void minimize(std::string_view) override {}
  void toggle_maximize(std::string_view) override {}
  void close(std::string_view) override {}
  void start_dragging(std::string_view) override {}
  std::expected<base::Json, std::string> query(std::string_view, std::string_view,
                                               const base::Json& args) override {
    return args;
  }
  std::expected<void, std::string> emit(std::string_view event, std::string payload,
                                        std::optional<std::string>) override {
    // The bridge checks both before it emits; a refusal here would only become an ordinary
    // answer, so a miss must stop the fuzzer.
    if (!shell::check_event_name(event) || !base::Json::accept(payload)) __builtin_trap();
    return {};
  }
};

shell::AppContext make_context() {
  shell::AppContext context;
  auto& permissions = context.permissions;
  permissions.groups = shell::builtin_permission_groups();
  permissions.capabilities.push_back(
      *shell::parse_capability(base::Json::parse(config::CAPABILITY)));
  permissions.resolved = *shell::resolve_permissions(permissions.groups, permissions.capabilities);
  return context;
}

struct Fixture {
  shell::AppContext context = make_context();
  QuietHost host;
  shell::EventListeners listeners;
  shell::Bridge bridge{context,
                       std::string(KEY),
                       [](shell::Call call) {
                         if (call.name != "echo") return false;
                         call.responder.answer_json(base::to_json_text(call.args));
                         return true;
                       },
                       {"event", "window", "updater"},
                       host,
                       listeners};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  static constexpr std::string_view PAGES[] = {"zorla://localhost/index.html",
                                               "http://127.0.0.1:8000/", ""};
  const std::string_view page = PAGES[data[0] % 3];
  const std::string window = (data[0] & 0x80) ? "other" : "main";
  const std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);

  int answers = 0;
  shell::Responder responder([&answers](bool, std::string json) {
    ++answers;
    if (!base::Json::accept(json)) __builtin_trap();
  });
  fixture.bridge.handle(std::string(message), window, page, responder, nullptr);
  // Each input starts from no listeners, so none piles up and a crash replays from its input.
  fixture.listeners.forget("main");
  fixture.listeners.forget("other");
  if (answers != 1) __builtin_trap();
  return 0;
}
