/*
 * Checks the command dispatcher and its helpers against a memory registry: which names it takes,
 * what launcher_version and catalog answer, how argument reading and a call's responder word their
 * results, and how the built-in app is found and described. Each case builds a call through a
 * PendingCall and reads the answer that call recorded, waiting when the dispatcher took the call
 * and only peeking when it didn't.
 */
#include <gtest/gtest.h>

#include "commands/apps.hpp"
#include "commands/dispatch.hpp"
#include "platform/memory_registry.hpp"
#include "support/support.hpp"

namespace zorla::commands {
namespace {

using base::Json;

class DispatchTest : public testing::Test {
 protected:
  platform::MemoryRegistry registry;
  std::unique_ptr<platform::ProcessStarter> processes = platform::system_process_starter({});
  // The services carry no temporary folder, so only commands that never touch one can run here.
  Services services{registry, *processes, {}};
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();

  // Dispatches `name` and gives what the dispatcher returned and the answer, if any.
  std::pair<bool, std::optional<test::Answer>> dispatch(std::string name, Json args = nullptr) {
    test::PendingCall pending;
    const bool handled =
        dispatch_command(services, pending.make(std::move(name), std::move(args), app));
    // A name the dispatcher refuses must leave no answer at all; peeking checks that without
    // blocking on an answer that never comes.
    return {handled, handled ? pending.wait() : pending.peek()};
  }
};

TEST_F(DispatchTest, NamesMatchExactlyOrNotAtAll) {
  // Each name differs from a real command only by case, a trailing space or underscore, a missing
  // letter, or is empty, so none may be taken.
  for (const char* name : {"Catalog", "catalog ", "catalog_", "CATALOG", "catalo", "",
                           "launcher_version ", "Launcher_version", "plugin:event|listen"}) {
    auto [handled, answer] = dispatch(name);
    EXPECT_FALSE(handled) << name;
    EXPECT_FALSE(answer) << name;
  }
}

TEST_F(DispatchTest, LauncherVersionIsAJsonString) {
  // The command reads none of its arguments, so an object it doesn't expect still gives the
  // version string.
  auto [handled, answer] = dispatch("launcher_version", Json{{"ignored", 1}});
  EXPECT_TRUE(handled);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, "\"0.1.7\"");
}

TEST_F(DispatchTest, CatalogIsByteExactWhateverTheArguments) {
  const std::string expected =
      std::string(
          R"([{"id":"vexil-terminal","name":"TUMBLOX Vexil Terminal","publisher":"TUMBLOX",)") +
      R"("tagline":"Live Solana charts, every trade and trader.",)" +
      R"("about":"The TUMBLOX desktop trading terminal: multi-chart workspace, live trades, coin )" +
      R"(safety checks and your TUMBLOX account, in one window.",)" +
      R"("features":["Live charts with every trade","Coin safety scan built in",)" +
      R"("TUMBLOX sign-in and member tools","Updates itself"],)" + R"("website":")" +
      std::string(APPS[0].website) + R"(","icon":"assets/vexil-terminal.png"}])";
  // Null, an empty object and an object with a numeric id give the same bytes.
  for (Json args : {Json(nullptr), Json::object(), Json{{"id", 5}}}) {
    auto [handled, answer] = dispatch("catalog", args);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->json, expected);
  }
}

TEST(ArgumentReader, FailuresNameTheKeyAndTheCommand) {
  test::PendingCall pending;
  auto missing = pending.make("launch", Json::object());
  // The message joins the key, the command and the reader's own reason; a call made with no
  // arguments at all fails in the same words.
  EXPECT_EQ(shell::read_string_arg(missing, "id").error(),
            "invalid args `id` for command `launch`: command launch missing required key id");
  auto no_args = pending.make("open_url");
  EXPECT_EQ(shell::read_string_arg(no_args, "url").error(),
            "invalid args `url` for command `open_url`: command open_url missing required key url");
  auto number = pending.make("launch", Json{{"id", 5}});
  EXPECT_TRUE(shell::read_string_arg(number, "id")
                  .error()
                  .starts_with("invalid args `id` for command `launch`: invalid type: number"));
  auto empty = pending.make("launch", Json{{"id", ""}, {"other", 1}});
  // An empty string still counts as a string, and keys other than the one asked for are ignored.
  EXPECT_EQ(shell::read_string_arg(empty, "id").value(), "");
}

TEST(Responder, AnswersAsThePageReceivesThem) {
  struct Case {
    std::function<void(shell::Responder&)> answer;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {[](auto& r) { r.answer_text("a\"b"); }, true, R"("a\"b")"},
      {[](auto& r) { r.answer_null(); }, true, "null"},
      {[](auto& r) { r.answer_json(R"({"x":1})"); }, true, R"({"x":1})"},
      {[](auto& r) { r.fail("It isn't installed."); }, false, R"("It isn't installed.")"},
  };
  for (const auto& c : cases) {
    test::PendingCall pending;
    auto call = pending.make("x");
    c.answer(call.responder);
    EXPECT_EQ(pending.peek()->ok, c.ok);
    EXPECT_EQ(pending.peek()->json, c.json);
  }
}

TEST(Responder, ASecondAnswerIsAProgrammingError) {
  test::PendingCall pending;
  auto call = pending.make("x");
  call.responder.answer_null();
#ifdef _WIN32
  // A death test starts a second copy of the program; under Wine that copy now and then dies
  // without a word when other tests run beside it.
  GTEST_SKIP() << "death tests are left to the Linux build";
#elif defined(NDEBUG)
  // With NDEBUG set, the test asks only that a second answer leaves the count of answers at one.
  call.responder.answer_null();
  EXPECT_EQ(pending.answers(), 1);
#else
  // In a debug build the second answer ends the process with a message containing "answered
  // twice".
  EXPECT_DEATH(call.responder.answer_null(), "answered twice");
#endif
}

TEST(FindApp, MatchesTheIdByteForByte) {
  ASSERT_TRUE(find_app("vexil-terminal"));
  EXPECT_EQ(find_app("vexil-terminal").value()->name, "TUMBLOX Vexil Terminal");
  // Changed case, a trailing space, a prefix and the empty id each give the same refusal.
  for (const char* id : {"Vexil-Terminal", "vexil-terminal ", "vexil", ""}) {
    EXPECT_EQ(find_app(id).error(), "Unknown app") << id;
  }
}

TEST(AppRecord, PublicKeyHasTheMinisignFileForm) {
  const auto key = APPS[0].public_key;
  // The key must be exactly 152 characters, all of them letters, digits, plus or slash, so no
  // padding sign or line break is allowed.
  EXPECT_EQ(key.size(), 152u);
  EXPECT_EQ(
      key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
      std::string_view::npos);
  // The release endpoint must use https and end in the fixed update path, and the website must end
  // in the app's own folder.
  EXPECT_TRUE(APPS[0].update_url.starts_with("https://"));
  EXPECT_TRUE(APPS[0].update_url.ends_with("/wp-json/tumblox-scan/v1/desktop/update"));
  EXPECT_TRUE(APPS[0].website.ends_with("/vexil-terminal/"));
}

}  // namespace
}  // namespace zorla::commands
