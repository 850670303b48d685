#include <gtest/gtest.h>

#include "launcher_assets.hpp"
#include "main/context.hpp"
#include "shell/bridge.hpp"
#include "shell/events.hpp"
#include "shell/scripts.hpp"
#include "support/support.hpp"

namespace zorla::shell {
namespace {

using base::Json;

constexpr const char* KEY = "0123456789abcdefghij";
constexpr const char* PAGE = "zorla://localhost/index.html";

class FakeHost final : public ShellHost {
 public:
  bool has_window(std::string_view label) const override { return label == "main"; }
  void minimize(std::string_view label) override { record("minimize", label); }
  void toggle_maximize(std::string_view label) override { record("toggle_maximize", label); }
  void close(std::string_view label) override { record("close", label); }
  void start_dragging(std::string_view label) override { record("start_dragging", label); }
  std::expected<Json, std::string> query(std::string_view label, std::string_view what,
                                         const Json&) override {
    record(std::string(what), label);
    return Json{{"width", 1120}, {"height", 700}};
  }
  std::expected<void, std::string> emit(std::string_view event, std::string payload,
                                        std::optional<std::string> target) override {
    emitted.push_back(std::string(event) + " " + payload + " " + target.value_or("*"));
    return {};
  }
  void record(std::string op, std::string_view label) {
    ops.push_back(op + " " + std::string(label));
  }
  std::vector<std::string> ops;
  std::vector<std::string> emitted;
};

class BridgeTest : public testing::Test {
 protected:
  AppContext context = build_context(launcher_assets());
  FakeHost host;
  EventListeners listeners;
  std::vector<std::string> handled;
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  Bridge bridge{
      context,
      KEY,
      [this](Call call) {
        handled.push_back(call.name);
        if (call.name != "known") return false;
        call.responder.answer_json(base::to_json_text(call.args));
        return true;
      },
      {"path", "event", "window", "webview", "app", "resources", "image", "menu", "updater"},
      host,
      listeners};

  test::Answer call(const std::string& cmd, Json args = nullptr, const char* url = PAGE,
                    const std::string& window = "main", const char* key = KEY) {
    Json message{{"key", key}, {"url", url}, {"cmd", cmd}, {"args", std::move(args)}};
    return send(base::to_json_text(message), window);
  }
  test::Answer send(const std::string& message, const std::string& window = "main") {
    test::PendingCall pending;
    auto call = pending.make("", nullptr, app);
    bridge.handle(message, window, call.responder, app);
    auto answer = pending.peek();
    EXPECT_TRUE(answer) << message;
    return answer.value_or(test::Answer{});
  }
  static std::string refusal(const std::string& text) { return base::json_string(text); }
};

TEST_F(BridgeTest, CallsWithoutTheKeyNeverReachAHandler) {
  const std::string refused = refusal(std::string(KEY_REFUSAL));
  for (const char* key : {"", "0123456789abcdefghiJ", "0123456789abcdefghi"}) {
    auto answer = call("known", nullptr, PAGE, "main", key);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, refused);
  }
  for (const char* message :
       {"", "null", "[]", "{\"cmd\":\"known\"}", "not json", "{\"key\":5,\"cmd\":\"known\"}"}) {
    auto answer = send(message);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, refused);
  }
  auto wrong_key_op = call("plugin:window|close", nullptr, PAGE, "main", "x");
  EXPECT_EQ(wrong_key_op.json, refused);
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(host.ops.empty());
}

TEST_F(BridgeTest, LauncherCommandsFromThePageGoToTheHandler) {
  auto answer = call("known", Json{{"id", "vexil-terminal"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "{\"id\":\"vexil-terminal\"}");
  auto missing = call("Known");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, refusal("Command Known not found"));
  EXPECT_EQ(handled, (std::vector<std::string>{"known", "Known"}));
}

TEST_F(BridgeTest, RefusalTexts) {
  struct Case {
    std::string cmd;
    std::string text;
  };
  const Case cases[] = {
      {"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
      {"plugin:updater|download", "Command plugin:updater|download not allowed by ACL"},
      {"plugin:updater|install", "Command plugin:updater|install not allowed by ACL"},
      {"plugin:updater|download_and_install",
       "Command plugin:updater|download_and_install not allowed by ACL"},
      {"plugin:window|maximize", "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|unmaximize", "Command plugin:window|unmaximize not allowed by ACL"},
      {"plugin:window|hide", "Command plugin:window|hide not allowed by ACL"},
      {"plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:tray|new", "plugin tray not found"},
      {"plugin:nothing|new", "Command plugin:nothing|new not allowed by ACL"},
      {"plugin:window", "Command plugin:window not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.cmd);
    EXPECT_FALSE(answer.ok) << c.cmd;
    EXPECT_EQ(answer.json, refusal(c.text)) << c.cmd;
  }
  EXPECT_TRUE(host.ops.empty());
  EXPECT_TRUE(handled.empty());
}

TEST_F(BridgeTest, AnotherWindowOrARemotePageIsRefusedEverything) {
  for (const char* cmd : {"plugin:window|minimize", "plugin:event|listen"}) {
    EXPECT_EQ(call(cmd, Json{{"event", "progress"}, {"handler", 1}}, PAGE, "other").json,
              refusal(std::string("Command ") + cmd + " not allowed by ACL"));
  }
  for (const char* url :
       {"https://remote.example/index.html", "about:blank", "zorla://localhost.example/", ""}) {
    EXPECT_EQ(call("plugin:window|minimize", nullptr, url).json,
              refusal("Command plugin:window|minimize not allowed by ACL"))
        << url;
    EXPECT_EQ(call("known", nullptr, url).json, refusal("Command known not allowed by ACL")) << url;
  }
  EXPECT_TRUE(host.ops.empty());
  EXPECT_TRUE(handled.empty());
}

TEST_F(BridgeTest, WindowOperationsAndQueries) {
  for (const char* op : {"minimize", "toggle_maximize", "close", "start_dragging"}) {
    auto answer = call(std::string("plugin:window|") + op, Json{{"label", "main"}});
    EXPECT_TRUE(answer.ok) << op;
    EXPECT_EQ(answer.json, "null");
  }
  EXPECT_TRUE(call("plugin:window|internal_toggle_maximize").ok);  // the caller's window
  auto size = call("plugin:window|inner_size");
  EXPECT_TRUE(size.ok);
  EXPECT_EQ(size.json, "{\"width\":1120,\"height\":700}");
  EXPECT_EQ(host.ops, (std::vector<std::string>{"minimize main", "toggle_maximize main",
                                                "close main", "start_dragging main",
                                                "toggle_maximize main", "inner_size main"}));
  EXPECT_EQ(call("plugin:window|minimize", Json{{"label", "ghost"}}).json,
            refusal("window ghost not found"));
  // Allowed, but this shell has no such operation.
  auto unsupported = call("plugin:window|scene_identifier");
  EXPECT_FALSE(unsupported.ok);
  EXPECT_EQ(unsupported.json,
            refusal("The shell has no scene_identifier operation in its window facility."));
  EXPECT_FALSE(call("plugin:menu|new").ok);
  EXPECT_FALSE(call("plugin:path|join").ok);
}

TEST_F(BridgeTest, EventsListenUnlistenAndEmit) {
  auto listen = call("plugin:event|listen", Json{{"event", "progress"}, {"handler", 7}});
  EXPECT_TRUE(listen.ok);
  EXPECT_EQ(listen.json, "7");
  ASSERT_EQ(listeners.targets("progress", std::nullopt).size(), 1u);
  EXPECT_EQ(listeners.targets("progress", std::nullopt)[0].ids, std::vector<uint64_t>{7});
  EXPECT_TRUE(listeners.targets("other", std::nullopt).empty());

  EXPECT_TRUE(call("plugin:event|emit", Json{{"event", "ping"}, {"payload", {{"a", 1}}}}).ok);
  EXPECT_TRUE(call("plugin:event|emit_to", Json{{"target", "main"}, {"event", "ping"}}).ok);
  EXPECT_EQ(host.emitted, (std::vector<std::string>{"ping {\"a\":1} *", "ping null main"}));

  EXPECT_TRUE(call("plugin:event|unlisten", Json{{"event", "progress"}, {"handler", 7}}).ok);
  EXPECT_TRUE(listeners.targets("progress", std::nullopt).empty());

  for (const auto& bad : {Json{{"event", "bad name"}, {"handler", 1}}, Json{{"handler", 1}},
                          Json{{"event", "progress"}}, Json{{"event", ""}, {"handler", 1}}}) {
    EXPECT_FALSE(call("plugin:event|listen", bad).ok) << bad;
  }
}

TEST(Events, NameRuleAndDeliveryScript) {
  for (const char* ok : {"progress", "a-b/c:d_e", "X9"}) EXPECT_TRUE(check_event_name(ok)) << ok;
  for (const char* bad : {"", "has space", "dot.ted", "quote\"", "ümlaut"}) {
    EXPECT_FALSE(check_event_name(bad)) << bad;
  }
  EXPECT_EQ(delivery_script("progress", {1, 2}, "{\"id\":\"x\"}"),
            "window.__SHELL_IPC__&&window.__SHELL_IPC__.deliver(\"progress\",[1,2],"
            "{\"id\":\"x\"});");
  EventListeners listeners;
  listeners.listen("main", "progress", 1);
  listeners.listen("side", "progress", 2);
  EXPECT_EQ(listeners.targets("progress", std::nullopt).size(), 2u);
  EXPECT_EQ(listeners.targets("progress", std::string("side"))[0].ids, std::vector<uint64_t>{2});
  listeners.forget("main");
  EXPECT_EQ(listeners.targets("progress", std::nullopt).size(), 1u);
}

TEST(Scripts, BridgeCarriesKeyAndLabelAsStrings) {
  const std::string script = bridge_script("ab\"c", "main");
  EXPECT_NE(script.find("var KEY = \"ab\\\"c\";"), std::string::npos);
  EXPECT_NE(script.find("var LABEL = \"main\";"), std::string::npos);
  EXPECT_NE(script.find(std::string(BRIDGE_CHANNEL)), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);
}

}  // namespace
}  // namespace zorla::shell
