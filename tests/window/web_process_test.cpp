// The web process of a real window under a virtual X server: one that stops answering is ended
// and the launcher's page comes back, and a request filter that the launcher did not compile in
// this run is never taken for its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/http_server.hpp"
#include "support/support.hpp"
#include "window_support.hpp"

namespace zorla {
namespace {

using namespace window_test;

// Gone, or left for its parent to collect.
bool ended(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.find(" Z ", close) == close + 1;
}

bool error_dialog_shown() {
  return !first_line(run("xdotool search --onlyvisible --name '^Error$'")).empty();
}

// A web process that is stopped (as a debugger or a frozen machine would leave it) is ended once
// it has given no answer for 10 s, not before, and the launcher's page comes back in a new one in
// the same window, with working calls and its first listener hearing each event once.
TEST(SilentWebProcess, AStoppedOneIsEndedAndThePageComesBack) {
  Child harness(HARNESS);
  const std::string window = find_window();
  ASSERT_FALSE(window.empty()) << "no window appeared";
  ASSERT_EQ(wait_reports(harness, "settled", 1, 60s).size(), 1u) << "the page did not start";
  const std::vector<pid_t> stopped = web_processes();
  ASSERT_FALSE(stopped.empty()) << "no web process found";
  for (const pid_t pid : stopped) kill(pid, SIGSTOP);
  const auto at = Clock::now();
  // Should the shell leave them, they go with the test, and with them the harness's output.
  const std::unique_ptr<const std::vector<pid_t>, void (*)(const std::vector<pid_t>*)> killer(
      &stopped, [](const std::vector<pid_t>* pids) {
        for (const pid_t pid : *pids) kill(pid, SIGKILL);
      });

  const auto ready = wait_reports(harness, "ready", 2, 60s);
  const auto took = Clock::now() - at;
  ASSERT_EQ(ready.size(), 2u) << "the launcher's page did not come back";
  EXPECT_GE(took, 9s) << "ended before it had been silent for the bound";
  EXPECT_LE(took, 25s) << "the page came back long after the bound";
  const auto settled = wait_reports(harness, "settled", 2, 30s);
  screenshot("silent-web-process-page-back");
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled[1].at("href"), "zorla://localhost/index.html");
  EXPECT_EQ(settled[1].at("version"), (Json{{"ok", "0.1.7"}}));
  EXPECT_EQ(settled[1].at("heard"), 1);
  EXPECT_EQ(find_window(), window);
  for (const pid_t pid : stopped) {
    EXPECT_TRUE(eventually([&] { return ended(pid); }, 10000ms)) << pid << " still runs";
  }
  EXPECT_FALSE(harness.wait_exit(1s));
  EXPECT_FALSE(error_dialog_shown());
}

// A page script in an endless loop freezes every load of the page: each web process is ended
// after 10 s of silence, and at the third end within a minute the window goes and the error
// dialog says why; closing it ends the launcher as a fatal error does (abort).
TEST(SilentWebProcess, AScriptThatNeverEndsClosesTheLauncherWithAnErrorAtTheThirdEnd) {
  const ScopedEnv script("ZORLA_TEST_START_SCRIPT", "for (;;) {}");
  Child harness("sh", {"-c", "exec \"$0\" 2>&1", HARNESS});
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  const auto at = Clock::now();
  ASSERT_TRUE(eventually(error_dialog_shown, 90000ms)) << "no error dialog appeared";
  EXPECT_GE(Clock::now() - at, 25s) << "given up before three ends of 10 s of silence each";
  expect_error_dialog_then_abort(harness, "silent-web-process-error");
  EXPECT_TRUE(
      harness.wait_line("the window main cannot show its page: its web content ended 3 "
                        "times within a minute; the last time it stopped answering",
                        1s));
  EXPECT_TRUE(reports_named(harness, "label").empty()) << "a page script ran past the loop";
}

// The rules of the filter that earlier builds stored in the cache under a name made from them.
constexpr const char* EARLIER_RULES =
    R"([{"trigger":{"url-filter":"^[a-z]+://([^/]*@)?zorla-ipc\\.localhost[.:/]"},)"
    R"("action":{"type":"block"}},{"trigger":{"url-filter":"^https?:","resource-type":)"
    R"(["top-document"]},"action":{"type":"block"}}])";

// A filter that blocks nothing, compiled into the cache folder under the name that earlier builds
// gave theirs, turns no protection off: no top-frame request reaches a server, so no answer can
// redirect the top frame to a file: address, and the web process never ends.
TEST(ForgedFilter, TheTopFrameStillNeverNavigatesToHttpAndNoWebProcessEnds) {
  const test::TempDir folders;
  const auto store = folders.path() / "cache" / "zorla-launcher" / "ContentFilters";
  const std::string forged = first_line(
      run(std::string(FORGE_FILTER) + " '" + store.string() + "' '" + EARLIER_RULES + "'"));
  ASSERT_TRUE(std::filesystem::exists(store / ("ContentRuleList-" + forged)))
      << "the forged filter could not be made";

  test::HttpServer server;
  std::mutex mutex;
  std::vector<std::string> served;
  server.routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      served.push_back(req.path);
    }
    if (req.path == "/to-file") {
      res.set_redirect("file:///etc/passwd");
    } else {
      res.set_content("<!doctype html><title>elsewhere</title><p>elsewhere</p>", "text/html");
    }
  });
  server.start();
  Json steps = {server.url("/elsewhere")};
  for (int round = 0; round < 3; ++round) steps.push_back(server.url("/to-file"));
  const std::string cache = (folders.path() / "cache").string();
  const ScopedEnv cache_env("XDG_CACHE_HOME", cache.c_str());
  const ScopedEnv runtime_env("XDG_RUNTIME_DIR", nullptr);
  const ScopedEnv steps_env("ZORLA_TEST_STEPS", steps.dump().c_str());
  const ScopedEnv policy("ZORLA_TEST_LAUNCHER_POLICY", "1");
  Child harness("sh", {"-c", "exec \"$0\" 2>&1", HARNESS});
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  expect_steps_taken_in_one_web_process(harness, "forged-filter");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(served, std::vector<std::string>{});
  }
  EXPECT_FALSE(harness.wait_exit(1s));
}

// The filter, whose file is gone once it is loaded, still holds in the web process that takes the
// place of one that ended: there, too, answers that redirect the top frame to a file: address
// never come, so the new web process does not end.
TEST(ForgedFilter, TheFilterHoldsInTheWebProcessThatComesAfterAnEnd) {
  test::HttpServer server;
  server.routes().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  server.start();
  // The first page takes the first step and waits; the web process ends meanwhile, and the page
  // that comes back takes the rest.
  Json steps = {"slow_call"};
  for (int round = 0; round < 3; ++round) steps.push_back(server.url("/to-file"));
  const ScopedEnv steps_env("ZORLA_TEST_STEPS", steps.dump().c_str());
  const ScopedEnv policy("ZORLA_TEST_LAUNCHER_POLICY", "1");
  Child harness(HARNESS);
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  ASSERT_TRUE(harness.report("ready", 60s)) << "the page did not start";
  const std::vector<pid_t> first = web_processes();
  ASSERT_FALSE(first.empty()) << "no web process found";
  for (const pid_t pid : first) kill(pid, SIGKILL);
  ASSERT_EQ(wait_reports(harness, "ready", 2, 60s).size(), 2u) << "the page did not come back";
  const std::vector<pid_t> second = web_processes();
  const auto settled = harness.report("settled", 90s);
  ASSERT_TRUE(settled) << "the page did not take its steps";
  EXPECT_EQ(settled->at("href"), "zorla://localhost/index.html");
  EXPECT_EQ(reports_named(harness, "ready").size(), 2u) << "the new web process ended";
  EXPECT_EQ(web_processes(), second);
  EXPECT_FALSE(harness.wait_exit(1s));
}

}  // namespace
}  // namespace zorla
