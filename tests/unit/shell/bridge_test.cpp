/*
 * Drives the shell's Bridge, which takes JSON text from a web view and either answers it with a
 * refusal or routes it to window operations, event listeners or a launcher handler. A fixture
 * wires one Bridge to a recording host, a shared listener registry and a handler that echoes,
 * holds or declines calls. Each message is sent with the window label and page address that the
 * shell supplies, apart from the message itself. The tests fix which refusal wins when several
 * apply, the exact refusal texts, the bound on unanswered calls for each page, and what happens to
 * a scheduled call whose page has since been replaced.
 */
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

// The bridge key expected in every message: twenty characters, compared exactly.
constexpr const char* KEY = "0123456789abcdefghij";
// The only page address the bridge accepts calls from; any other address, even on the same origin,
// is refused.
constexpr const char* PAGE = "zorla://localhost/index.html";

// A host with a single window, "main", that records each operation as "op label". Queries return a
// fixed size, and emits are recorded as "event payload target", with "*" standing for no target.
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

// Every test gets a fresh bridge, host, listener registry and held list.
class BridgeTest : public testing::Test {
 protected:
  AppContext context = build_context(launcher_assets());
  FakeHost host;
  EventListeners listeners;
  std::vector<std::string> handled;
  // A held responder is kept here unanswered, so it goes on counting against the page's waiting
  // bound until it is answered or dropped.
  std::vector<Responder> held;  // the "held" calls, answered when the test says
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  // The handler sees only calls the bridge let through, and it returns false for names it does not
  // serve, which the bridge turns into "Command X not found".
  Bridge bridge{
      context,
      KEY,
      [this](Call call) {
        // Every call that reaches the handler is logged, so a test can prove that refused calls
        // never got this far.
        handled.push_back(call.name);
        // A "held" call is claimed but left unanswered.
        if (call.name == "held") {
          held.push_back(call.responder);
          return true;
        }
        // The handler serves only "known", whose answer is its own arguments as JSON, so a test
        // can see exactly what the bridge passed on.
        if (call.name != "known") return false;
        call.responder.answer_json(base::to_json_text(call.args));
        return true;
      },
      {"path", "event", "window", "webview", "app", "resources", "image", "menu", "updater"},
      host,
      listeners};

  // `url` is the page that the web view shows, which the message itself cannot change.
  test::Answer call(const std::string& cmd, Json args = nullptr, const char* url = PAGE,
                    const std::string& window = "main", const char* key = KEY) {
    // The key travels inside the message, while the window and the page address are passed beside
    // it, as the shell would supply them.
    Json message{{"key", key}, {"cmd", cmd}, {"args", std::move(args)}};
    return send(base::to_json_text(message), window, url);
  }
  test::Answer send(const std::string& message, const std::string& window = "main",
                    const char* url = PAGE) {
    test::PendingCall pending;
    auto call = pending.make("", nullptr, app);
    // A fresh pending call supplies the responder, and peek then reads whatever answer was given
    // during handle.
    bridge.handle(message, window, url, call.responder, app);
    auto answer = pending.peek();
    // send expects an answer during handle itself. That is why the tests that hold calls or
    // schedule jobs call bridge.handle directly.
    EXPECT_TRUE(answer) << message.substr(0, 200);
    return answer.value_or(test::Answer{});
  }
  static std::string refusal(const std::string& text) { return base::json_string(text); }
};

// The wrong keys are an empty one, one differing only in the case of its last character, and one a
// character short. All are refused with the same text.
TEST_F(BridgeTest, CallsWithoutTheKeyNeverReachAHandler) {
  const std::string refused = refusal(std::string(KEY_REFUSAL));
  for (const char* key : {"", "0123456789abcdefghiJ", "0123456789abcdefghi"}) {
    auto answer = call("known", nullptr, PAGE, "main", key);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, refused);
  }
  // A window operation with a bad key is refused the same way, before any ACL or window check.
  auto wrong_key_op = call("plugin:window|close", nullptr, PAGE, "main", "x");
  EXPECT_EQ(wrong_key_op.json, refused);
  // The handler and the host never saw any of these calls.
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(host.ops.empty());
}

// Each malformed message gets a refusal of its own, and the cases fix which refusal wins. Text
// that is not JSON beats a lone surrogate, and a wrong key beats a lone surrogate or a missing
// cmd. Excess nesting is refused even when no key is present.
TEST_F(BridgeTest, MessagesThatAreNoCallHaveARefusalOfTheirOwn) {
  const std::string key = std::string("\"key\":\"") + KEY + "\"";
  // deep nests 257 arrays, and with the outer object that is 258 levels. deep_enough nests 255, or
  // 256 with the outer object, which is allowed.
  const std::string deep = std::string(257, '[') + std::string(257, ']');
  const std::string deep_enough = std::string(255, '[') + std::string(255, ']');
  struct Case {
    std::string message;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"", NOT_JSON_REFUSAL},
      {"not json", NOT_JSON_REFUSAL},
      {"{" + key + ",\"cmd\":\"known\"", NOT_JSON_REFUSAL},
      // Half of a surrogate pair, as the page's JSON writer escapes it: high or low, alone, at a
      // string's end, before another escape or a high one twice; the key still comes first.
      {"{" + key + ",\"cmd\":\"known\",\"args\":\"\\ud800\"}", LONE_SURROGATE_REFUSAL},
      {"{" + key + ",\"cmd\":\"known\",\"args\":[\"a\\uDFFFb\"]}", LONE_SURROGATE_REFUSAL},
      {"{" + key + ",\"cmd\":\"known\",\"args\":{\"\\ud83d\\n\":1}}", LONE_SURROGATE_REFUSAL},
      {"{" + key + ",\"cmd\":\"known\",\"args\":\"\\ud83d\\ud83d\\ude00\"}",
       LONE_SURROGATE_REFUSAL},
      {"{\"key\":\"x\",\"cmd\":\"known\",\"args\":\"\\ud800\"}", KEY_REFUSAL},
      // Broken for another reason as well, it is no JSON.
      {"{" + key + ",\"cmd\":\"known\",\"args\":\"\\ud800\"", NOT_JSON_REFUSAL},
      {"{" + key + ",\"cmd\":\"known\",\"args\":\"\\ud800\" x}", NOT_JSON_REFUSAL},
      {"null", KEY_REFUSAL},
      {"[]", KEY_REFUSAL},
      {"{\"cmd\":\"known\"}", KEY_REFUSAL},
      {"{\"key\":5,\"cmd\":\"known\"}", KEY_REFUSAL},
      // Once the message reads as JSON, the key comes first: a wrong key is refused as such,
      // whatever else is wrong.
      {"{\"key\":\"x\"}", KEY_REFUSAL},
      {"{" + key + "}", NOT_A_CALL_REFUSAL},
      {"{" + key + ",\"cmd\":7}", NOT_A_CALL_REFUSAL},
      {"{" + key + ",\"cmd\":\"known\",\"args\":" + deep + "}", TOO_DEEP_REFUSAL},
      {"{\"args\":{\"a\":" + deep + "}}", TOO_DEEP_REFUSAL},
      {"{" + key + ",\"cmd\":\"known\",\"args\":\"" + std::string(MAX_MESSAGE_BYTES, 'a') + "\"}",
       TOO_LARGE_REFUSAL},
  };
  // No case reaches the handler, which the check after the loop confirms.
  for (const auto& c : cases) {
    auto answer = send(c.message);
    EXPECT_FALSE(answer.ok) << c.message.substr(0, 80);
    EXPECT_EQ(answer.json, refusal(std::string(c.refusal))) << c.message.substr(0, 80);
  }
  EXPECT_TRUE(handled.empty());

  // A whole pair is text, and so is an escaped backslash followed by what looks like half of one.
  for (const char* args : {"\"\\ud83d\\ude00\"", "\"\\\\ud800\""}) {
    auto answer = send("{" + key + ",\"cmd\":\"known\",\"args\":" + args + "}");
    EXPECT_TRUE(answer.ok) << args << " " << answer.json;
  }
  // Brackets inside strings do not count, and the bound itself is allowed.
  auto in_string = send("{" + key + ",\"cmd\":\"known\",\"args\":\"" + deep + "\"}");
  EXPECT_TRUE(in_string.ok) << in_string.json;
  auto at_bound = send("{" + key + ",\"cmd\":\"known\",\"args\":" + deep_enough + "}");
  EXPECT_TRUE(at_bound.ok) << at_bound.json.substr(0, 80);
  // The depth here counts the object, the array and the inner object, which gives 3. The brackets
  // and the escaped quote inside the string value are ignored.
  EXPECT_EQ(json_nesting_depth("{\"a\":[1,{\"b\":\"]]]\\\"[[[\"}]}"), 3u);
}

// Launcher commands go straight to the handler by name, with no plugin prefix. A name the handler
// declines, such as "Known" (case differs), still reaches it and is logged before the not-found
// refusal.
TEST_F(BridgeTest, LauncherCommandsFromThePageGoToTheHandler) {
  auto answer = call("known", Json{{"id", "vexil-terminal"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "{\"id\":\"vexil-terminal\"}");
  auto missing = call("Known");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, refusal("Command Known not found"));
  EXPECT_EQ(handled, (std::vector<std::string>{"known", "Known"}));
}

// Updater commands and window operations outside the allowed set are refused by the ACL before the
// handler or the host. tray alone gets the "plugin tray not found" wording, and a bare plugin name
// without an operation is an ACL refusal.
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

// A call from another window, or from any address other than PAGE exactly, is treated as not
// allowed. This covers a query, a fragment, a trailing slash, a doubled slash, another asset and
// an empty address, and it applies even to launcher commands.
TEST_F(BridgeTest, AnotherWindowOrARemotePageIsRefusedEverything) {
  for (const char* cmd : {"plugin:window|minimize", "plugin:event|listen"}) {
    EXPECT_EQ(call(cmd, Json{{"event", "progress"}, {"handler", 1}}, PAGE, "other").json,
              refusal(std::string("Command ") + cmd + " not allowed by ACL"));
  }
  // Another document on the asset origin is not the launcher's page either: another asset, the
  // page with a query or a fragment, an engine's error page at an asset address.
  for (const char* url : {"https://remote.example/index.html", "http://127.0.0.1:8000/",
                          "about:blank", "zorla://localhost.example/", "zorla://localhost", "",
                          "zorla://localhost/app.js", "zorla://localhost/", "zorla://localhost/x",
                          "zorla://localhost/index.html?x", "zorla://localhost/index.html#top",
                          "zorla://localhost/index.html/", "zorla://localhost//index.html"}) {
    EXPECT_EQ(call("plugin:window|minimize", nullptr, url).json,
              refusal("Command plugin:window|minimize not allowed by ACL"))
        << url;
    EXPECT_EQ(call("known", nullptr, url).json, refusal("Command known not allowed by ACL")) << url;
    // What the message says of its own page counts for nothing.
    const Json forged{{"key", KEY}, {"url", PAGE}, {"cmd", "known"}};
    // A url field in the message is ignored, and only the address passed beside the message
    // decides.
    EXPECT_EQ(send(base::to_json_text(forged), "main", url).json,
              refusal("Command known not allowed by ACL"))
        << url;
  }
  EXPECT_TRUE(host.ops.empty());
  EXPECT_TRUE(handled.empty());
}

// Each argument error names the operation, the argument and the kind it needs. The kind it got is
// named as number, string, array, null, boolean or object. A negative handler still reads "not a
// number", since it fails the whole-number rule.
TEST_F(BridgeTest, OperationArgumentsOfTheWrongKindAreRefusedInTheShellsWords) {
  struct Case {
    const char* cmd;
    Json args;
    const char* text;
  };
  const Case cases[] = {
      {"plugin:window|monitor_from_point", Json{{"x", "a"}, {"y", 0}},
       "The monitor_from_point operation needs the argument x as a number, not a string."},
      {"plugin:window|monitor_from_point", Json{{"x", 1}},
       "The monitor_from_point operation needs the argument y."},
      {"plugin:window|monitor_from_point", Json{{"x", 1}, {"y", Json::array()}},
       "The monitor_from_point operation needs the argument y as a number, not an array."},
      {"plugin:window|minimize", Json{{"label", 5}},
       "The minimize operation needs the argument label as a string, not a number."},
      {"plugin:window|inner_size", Json{{"label", nullptr}},
       "The inner_size operation needs the argument label as a string, not a null."},
      {"plugin:event|listen", Json{{"event", "progress"}, {"handler", -1}},
       "The listen operation needs the argument handler as a whole number of 0 or more, not a "
       "number."},
      {"plugin:event|listen", Json{{"event", "progress"}, {"handler", "1"}},
       "The listen operation needs the argument handler as a whole number of 0 or more, not a "
       "string."},
      {"plugin:event|unlisten", Json{{"event", true}, {"handler", 1}},
       "The unlisten operation needs the argument event as a string, not a boolean."},
      {"plugin:event|emit", Json::array({"progress"}),
       "The emit operation needs the argument event."},
      {"plugin:event|emit_to", Json{{"event", "ping"}, {"target", Json::object()}},
       "The emit_to operation needs the argument target as a string, not an object."},
      {"plugin:event|emit_to", Json{{"event", "ping"}},
       "The emit_to operation needs the argument target."},
  };
  for (const auto& c : cases) {
    auto answer = call(c.cmd, c.args);
    EXPECT_FALSE(answer.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(answer.json, refusal(c.text)) << c.cmd << " " << c.args;
  }
  // No refused call touched the host, emitted an event or registered a listener.
  EXPECT_TRUE(host.ops.empty());
  EXPECT_TRUE(host.emitted.empty());
  EXPECT_TRUE(listeners.targets("progress", std::nullopt).empty());

  // A fraction and a negative number both pass as numbers. With no label given, the operation runs
  // on the caller's window, which is why the host records "monitor_from_point main".
  auto point = call("plugin:window|monitor_from_point", Json{{"x", 10.5}, {"y", -3}});
  EXPECT_TRUE(point.ok);
  EXPECT_EQ(host.ops, std::vector<std::string>{"monitor_from_point main"});
}

// Held calls fill all MAX_WAITING_CALLS places for the page, so the last of them is still waiting.
TEST_F(BridgeTest, APageHasAtMost64CallsWaitingAndANewPageStartsAtNone) {
  const std::string message = base::to_json_text(Json{{"key", KEY}, {"cmd", "held"}});
  std::vector<test::PendingCall> waiting(MAX_WAITING_CALLS);
  for (auto& pending : waiting) {
    bridge.handle(message, "main", PAGE, pending.make("", nullptr, app).responder, app);
  }
  ASSERT_EQ(held.size(), MAX_WAITING_CALLS);
  EXPECT_FALSE(waiting.back().peek());
  // Past the bound every call is refused, one that would answer at once or one that no handler
  // would ever see.
  for (const char* cmd : {"known", "held", "plugin:window|close"}) {
    // Once the page is full, even a call that would be answered at once or refused later gets the
    // too-many refusal, and the handler log does not grow.
    EXPECT_EQ(call(cmd).json, refusal(std::string(TOO_MANY_REFUSAL))) << cmd;
  }
  EXPECT_EQ(handled.size(), MAX_WAITING_CALLS);
  EXPECT_TRUE(host.ops.empty());

  // An answer gives its place back, and so does a call dropped unanswered.
  held[0].answer_null();
  ASSERT_TRUE(waiting[0].peek());
  EXPECT_TRUE(call("known").ok);  // answered at once, it leaves the place free
  test::PendingCall one_more;
  bridge.handle(message, "main", PAGE, one_more.make("", nullptr, app).responder, app);
  EXPECT_EQ(call("known").json, refusal(std::string(TOO_MANY_REFUSAL)));
  // Dropping one_more's responder unanswered (it is the last held) gives its place back.
  held.pop_back();
  EXPECT_TRUE(call("known").ok);

  // A new page starts at none, and the old page's answers don't make room beyond the bound.
  bridge.new_page("main");
  const size_t old_page = held.size();
  std::vector<test::PendingCall> again(MAX_WAITING_CALLS);
  for (auto& pending : again) {
    bridge.handle(message, "main", PAGE, pending.make("", nullptr, app).responder, app);
  }
  EXPECT_EQ(held.size(), old_page + MAX_WAITING_CALLS);
  for (size_t i = 1; i < old_page; ++i) held[i].answer_null();
  EXPECT_EQ(call("known").json, refusal(std::string(TOO_MANY_REFUSAL)));
  held.back().answer_null();
  EXPECT_TRUE(call("known").ok);
}

// With a scheduler, a call is counted as it comes and done when its job runs; a call of a page
// that has gone by then is not done at all, so the page after it gets no listener of the old one.
TEST_F(BridgeTest, ACallDoneLaterIsDroppedWhenItsPageHasGone) {
  std::vector<std::function<void()>> jobs;
  // This bridge has no launcher handler and allows only the event plugin. Its scheduler queues
  // each call as a job instead of running it inside handle.
  Bridge later{context, KEY, nullptr, {"event"}, host, listeners, [&](std::function<void()> job) {
                 jobs.push_back(std::move(job));
               }};
  auto listen_as = [](int handler) {
    return base::to_json_text(Json{{"key", KEY},
                                   {"cmd", "plugin:event|listen"},
                                   {"args", {{"event", "progress"}, {"handler", handler}}}});
  };
  const std::string listen = listen_as(3);
  test::PendingCall before, after;
  // The listen for handler 2 is queued before the page changes, and the one for handler 3 after,
  // so both wait in jobs unanswered.
  later.handle(listen_as(2), "main", PAGE, before.make("", nullptr, app).responder, app);
  later.new_page("main");
  later.handle(listen, "main", PAGE, after.make("", nullptr, app).responder, app);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_FALSE(before.peek());
  for (auto& job : jobs) job();
  // Run after its page has gone, the first job answers with the page-gone refusal and registers
  // nothing, so handler 3 is the only listener left.
  EXPECT_EQ(before.peek()->json, refusal(std::string(PAGE_GONE_REFUSAL)));
  EXPECT_EQ(after.peek()->json, "3");
  const auto targets = listeners.targets("progress", std::nullopt);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].ids, std::vector<uint64_t>{3});

  // A job dropped unrun gives its place back.
  jobs.clear();
  // Each temporary PendingCall is destroyed at once, but its responder lives on in the queued job,
  // so these 64 jobs fill the page.
  for (size_t i = 0; i < MAX_WAITING_CALLS; ++i) {
    later.handle(listen, "main", PAGE, test::PendingCall().make("", nullptr, app).responder, app);
  }
  test::PendingCall refused;
  later.handle(listen, "main", PAGE, refused.make("", nullptr, app).responder, app);
  EXPECT_EQ(refused.peek()->json, refusal(std::string(TOO_MANY_REFUSAL)));
  // Destroying the unrun jobs drops their calls, which gives every place back and lets the next
  // call be queued.
  jobs.clear();
  test::PendingCall taken;
  later.handle(listen, "main", PAGE, taken.make("", nullptr, app).responder, app);
  EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(BridgeTest, AHandlerThatThrowsFailsOnlyItsCall) {
  // An exception of any type from the handler becomes a generic refusal for that call alone.
  Bridge throwing{context, KEY, [](Call) -> bool { throw 42; }, {}, host, listeners};
  test::PendingCall pending;
  auto pending_call = pending.make("", nullptr, app);
  throwing.handle(base::to_json_text(Json{{"key", KEY}, {"cmd", "known"}}), "main", PAGE,
                  pending_call.responder, app);
  auto answer = pending.peek();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json, refusal("The call failed inside the shell."));
}

TEST_F(BridgeTest, WindowOperationsAndQueries) {
  // Each window operation with an explicit "main" label reaches the host and answers null.
  for (const char* op : {"minimize", "toggle_maximize", "close", "start_dragging"}) {
    auto answer = call(std::string("plugin:window|") + op, Json{{"label", "main"}});
    EXPECT_TRUE(answer.ok) << op;
    EXPECT_EQ(answer.json, "null");
  }
  // internal_toggle_maximize takes no label and acts on the calling window. The host records it as
  // an ordinary toggle_maximize of main.
  EXPECT_TRUE(call("plugin:window|internal_toggle_maximize").ok);  // the caller's window
  auto size = call("plugin:window|inner_size");
  EXPECT_TRUE(size.ok);
  EXPECT_EQ(size.json, "{\"width\":1120,\"height\":700}");
  EXPECT_EQ(host.ops, (std::vector<std::string>{"minimize main", "toggle_maximize main",
                                                "close main", "start_dragging main",
                                                "toggle_maximize main", "inner_size main"}));
  // A label the host does not know is refused with the not-found wording, and nothing is recorded.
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

// listen answers with the handler number it registered. emit with no target is recorded with "*",
// and emit_to with its target. A missing payload is sent as null.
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

  // The listen is refused for an invalid name, a missing event, a missing handler and an empty
  // name.
  for (const auto& bad : {Json{{"event", "bad name"}, {"handler", 1}}, Json{{"handler", 1}},
                          Json{{"event", "progress"}}, Json{{"event", ""}, {"handler", 1}}}) {
    EXPECT_FALSE(call("plugin:event|listen", bad).ok) << bad;
  }
}

TEST(Events, NameRuleAndDeliveryScript) {
  // Letters, digits, hyphen, slash, colon and underscore pass the name rule. A space, a dot, a
  // quote, a non-ASCII letter and an empty name do not.
  for (const char* ok : {"progress", "a-b/c:d_e", "X9"}) EXPECT_TRUE(check_event_name(ok)) << ok;
  for (const char* bad : {"", "has space", "dot.ted", "quote\"", "ümlaut"}) {
    EXPECT_FALSE(check_event_name(bad)) << bad;
  }
  // The delivery script guards against a page without the IPC object and passes the event name,
  // the handler ids and the payload as they are.
  EXPECT_EQ(delivery_script("progress", {1, 2}, "{\"id\":\"x\"}"),
            "window.__SHELL_IPC__&&window.__SHELL_IPC__.deliver(\"progress\",[1,2],"
            "{\"id\":\"x\"});");
  EventListeners listeners;
  // Listeners are kept per window. A target window narrows targets to that window's ids, and
  // forget removes everything a window had registered.
  listeners.listen("main", "progress", 1);
  listeners.listen("side", "progress", 2);
  EXPECT_EQ(listeners.targets("progress", std::nullopt).size(), 2u);
  EXPECT_EQ(listeners.targets("progress", std::string("side"))[0].ids, std::vector<uint64_t>{2});
  listeners.forget("main");
  EXPECT_EQ(listeners.targets("progress", std::nullopt).size(), 1u);
}

TEST(Scripts, KeyGoesIntoTheBridgesWorldAloneAndLabelIntoThePage) {
  // A key may hold '@' (it is Z85), even the text of a placeholder.
  const std::string world = bridge_world_script("ab\"c@KEY@");
  EXPECT_NE(world.find("var KEY = \"ab\\\"c@KEY@\";"), std::string::npos);
  EXPECT_NE(world.find("handlers[\"" + std::string(BRIDGE_CHANNEL) + "\"]"), std::string::npos);
  EXPECT_NE(world.find("!== \"" + std::string(ASSET_ORIGIN) + "\""), std::string::npos);
  const std::string page = bridge_page_script("main");
  EXPECT_NE(page.find("var LABEL = \"main\";"), std::string::npos);
  // The page script carries the window label but never the channel name, which appears only in the
  // bridge's world script.
  EXPECT_EQ(page.find(BRIDGE_CHANNEL), std::string::npos);
  // In both scripts every placeholder must have been filled in.
  for (const auto& script : {world, page}) {
    EXPECT_EQ(script.find("@CALL@"), std::string::npos);
    EXPECT_EQ(script.find("@ANSWER@"), std::string::npos);
    EXPECT_EQ(script.find("@READY@"), std::string::npos);
  }
}

}  // namespace
}  // namespace zorla::shell
