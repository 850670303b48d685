// A flood of calls that wait on the network, in a real window under a virtual X server: the
// harness's page keeps 64 `app_state` calls out against a release server that never answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json.hpp"
#include "support/http_server.hpp"

namespace zorla {
namespace {

using namespace std::chrono_literals;
using base::Json;
using Clock = std::chrono::steady_clock;

struct Run {
  std::string output;  // standard output and standard error together
  int status = -1;     // the exit code, 128 + the signal for a signal, -1 when it had to be ended
};

// Runs the harness with `env` added until it ends, or for `limit` at most.
Run run_harness(const std::map<std::string, std::string>& env, std::chrono::seconds limit) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS, 1);
    execl(HARNESS, HARNESS, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  Run run;
  const auto end = Clock::now() + limit;
  bool ended = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd readable{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      ended = true;
      break;
    }
    run.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (ended) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The value of the page's report `name` in `output`.
std::optional<Json> report(const std::string& output, const std::string& name) {
  const std::string prefix = "REPORT {\"name\":" + base::json_string(name) + ",";
  const size_t at = output.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + prefix.size();
  const size_t end = output.find('\n', start);
  return Json::parse("{" + output.substr(start, end - start)).at("value");
}

// Each lane makes ROUNDS calls one after the other; a call that the bound of 64 waiting calls
// refuses (the page's own start-up calls take places too) is made again and not counted. The
// page reports how each answered call ended and how long the flood took, then ends the harness.
constexpr std::string_view FLOOD_SCRIPT = R"js((function () {
  "use strict";
  var shell = window.__SHELL__;
  window.addEventListener("load", async function () {
    var tally = {};
    var started = Date.now();
    async function lane() {
      for (var round = 0; round < @ROUNDS@;) {
        var key = await shell.invoke("app_state", {id: "vexil-terminal"}).then(
            function (state) { return "ok " + state.error; },
            function (error) { return "err " + error; });
        if (key.indexOf("err The call was refused: 64 calls") === 0) {
          await new Promise(function (resolve) { setTimeout(resolve, 50); });
          continue;
        }
        tally[key] = (tally[key] || 0) + 1;
        ++round;
      }
    }
    var lanes = [];
    for (var i = 0; i < 64; ++i) lanes.push(lane());
    await Promise.all(lanes);
    await shell.invoke("report", {name: "app_state_flood",
                                  value: {tally: tally, ms: Date.now() - started}});
    await shell.invoke("exit_with", {code: 0});
  });
})();)js";

// Every answer of a round comes together once the connection's time limit has passed. The limit
// is longer than the engine keeps the context of the page's messages when none come in, so that
// each round's answers come after the engine has let go of it: answers made in that context
// crashed the launcher now and then.
TEST(AppStateFlood, CallsOnAServerThatNeverAnswersAreEachAnsweredAndTheLauncherLives) {
  constexpr int ROUNDS = 4;
  constexpr auto CONNECT = 11s;
  test::UnansweredPort server;
  std::string url = server.url("/");
  url.insert(4, "s");  // an https address, as the release request takes no other
  std::string script(FLOOD_SCRIPT);
  script.replace(script.find("@ROUNDS@"), 8, std::to_string(ROUNDS));
  const auto run = run_harness(
      {{"ZORLA_TEST_RELEASE_URL", url},
       {"ZORLA_TEST_CONNECT_MS",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(CONNECT).count())},
       {"ZORLA_TEST_START_SCRIPT", script}},
      ROUNDS * CONNECT + 90s);
  const std::string tail =
      run.output.substr(run.output.size() - std::min<size_t>(4000, run.output.size()));
  ASSERT_EQ(run.status, 0) << "the harness did not end by the page's request:\n" << tail;
  EXPECT_EQ(run.output.find("pas panic"), std::string::npos) << tail;
  const auto flood = report(run.output, "app_state_flood");
  ASSERT_TRUE(flood) << tail;
  int answered = 0;
  for (const auto& [key, count] : flood->at("tally").items()) {
    // Each call is answered with the app's state, which says that the release server could not
    // be reached.
    EXPECT_TRUE(key.starts_with("ok ") && key != "ok null") << key;
    answered += count.get<int>();
  }
  EXPECT_EQ(answered, 64 * ROUNDS) << *flood;
  // The rounds followed one another, each waiting out the connection's limit.
  EXPECT_GE(flood->at("ms").get<long>(), ROUNDS * std::chrono::milliseconds(CONNECT).count())
      << *flood;
}

}  // namespace
}  // namespace zorla
