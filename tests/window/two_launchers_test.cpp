// Two launchers of one user side by side in real windows, against one loopback release server:
// an install in one, and the other, refused while it runs, shows the app as it now is soon after
// that install has ended, without a click, and no longer shows the refusal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "commands/apps.hpp"
#include "shell_run.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/support.hpp"

extern char** environ;

namespace zorla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using Clock = std::chrono::steady_clock;

const std::string REFUSED = "Another install is still running.";

// Tells the test what the page shows whenever that changes: the two main buttons' captions, the
// error box, whether the app view is shown, and where the buttons a test presses are.
constexpr const char* START_SCRIPT = R"js(
(function () {
  var last = '';
  function el(id) { return document.getElementById(id); }
  function centre(id) {
    var e = el(id);
    if (!e) return null;
    var r = e.getBoundingClientRect();
    return r.width ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;
  }
  setInterval(function () {
    if (!el('primary') || !window.__SHELL__) return;
    var look = {
      home: el('hPrimary').textContent,
      primary: el('primary').textContent,
      err: el('err').classList.contains('hidden') ? null : el('err').textContent,
      app: !el('main').classList.contains('hidden'),
      at: {hPrimary: centre('hPrimary'), hMore: centre('hMore'), primary: centre('primary')}
    };
    var text = JSON.stringify(look);
    if (text === last) return;
    last = text;
    window.__SHELL__.invoke('report', {name: 'look', value: look}).catch(function () {});
  }, 100);
})();
)js";

using test::run;

// A launcher process with the test's settings besides the environment's own, its standard
// output in a file; it is ended with the test.
class Launcher {
 public:
  Launcher(const std::vector<std::string>& settings, fs::path out) : out_(std::move(out)) {
    std::vector<std::string> entries = settings;
    entries.push_back("LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS);
    for (char** at = environ; *at; ++at) entries.emplace_back(*at);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(LAUNCHER_HARNESS), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, LAUNCHER_HARNESS, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Launcher() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // What the page showed last, as its script reported it; null before its first report.
  Json look() const {
    Json last;
    std::istringstream lines(test::read_file(out_));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("REPORT ")) continue;
      const Json report = Json::parse(line.substr(7), nullptr, false);
      if (report.is_object() && report.value("name", "") == "look") last = report["value"];
    }
    return last;
  }

  // Waits until what the page shows meets `check`, at most `limit`; says whether it did.
  template <typename F>
  bool shows(F check, std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    for (;;) {
      const Json now = look();
      if (now.is_object() && check(now)) return true;
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
};

std::vector<std::string> launcher_windows() {
  std::vector<std::string> ids;
  std::istringstream lines(run("xdotool search --onlyvisible --name '^ZORLA Launcher$'"));
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

// The launcher window that appears besides `known`, or empty when none does within 30 s.
std::string new_window(const std::string& known) {
  const auto end = Clock::now() + 30s;
  while (Clock::now() < end) {
    for (const auto& id : launcher_windows()) {
      if (id != known) return id;
    }
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

// Raises the window, as a user's click on it would, and clicks the centre of a page element.
void click(const std::string& window, const Json& centre) {
  run("xdotool windowactivate --sync " + window + " mousemove --window " + window + " " +
      std::to_string(centre[0].get<int>()) + " " + std::to_string(centre[1].get<int>()) +
      " click 1");
}

std::string word(const std::string& text) {
  return "'" + text + "'";
}

TEST(TwoLaunchers, TheRefusedOneShowsTheOthersInstallSoonAfterItEnded) {
  test::TempDir temp;
  test::MinisignKey key;
  test::HttpServer server{TEST_TLS_CERT, TEST_TLS_KEY};
  const fs::path tmp = temp.path() / "tmp", registry = temp.path() / "registry";
  const fs::path entry =
      registry / "HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/Vexil";
  const fs::path started = temp.path() / "started", go = temp.path() / "go";
  const fs::path exe = temp.write("apps/vexil.exe", "", true);
  fs::create_directories(tmp);
  // The installer says it runs, waits for the test's word (30 s at most), then registers the app
  // as the real one does.
  const std::string installer =
      "#!/bin/sh\n[ \"$#\" = 1 ] && [ \"$1\" = /S ] || exit 99\ntouch " + word(started.string()) +
      "\ni=0; while [ ! -e " + word(go.string()) +
      " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\nmkdir -p " + word(entry.string()) +
      "\nprintf 'REG_SZ\\tDisplayName\\t%s\\nREG_SZ\\tDisplayIcon\\t%s\\nREG_SZ\\tDisplayVersion"
      "\\t2.4.0\\n' " +
      word(std::string(commands::APPS[0].display_name)) + " " + word(exe.string()) + " > " +
      word((entry / ".part").string()) + " && mv " + word((entry / ".part").string()) + " " +
      word((entry / ".values").string()) + "\n";
  server.routes().Get("/update", [&](const auto&, auto& res) {
    const Json release = {
        {"version", "2.4.0"},
        {"notes", "New."},
        {"pub_date", "2026-12-01T23:00:00Z"},
        {"platforms",
         {{"windows-x86_64",
           {{"url", server.url("/setup.exe")}, {"signature", key.sign(installer)}}}}}};
    res.set_content(release.dump(), "application/json");
  });
  server.routes().Get("/setup.exe", [&](const auto&, auto& res) {
    res.set_content(installer, "application/octet-stream");
  });
  // The launcher itself is up to date.
  server.routes().Get("/launcher.json", [](const auto&, auto& res) { res.status = 204; });
  server.start();
  const Json updater = {{"endpoints", {server.url("/launcher.json")}},
                        {"pubkey", key.public_key_base64()},
                        {"windows", {{"installMode", "passive"}}}};
  const std::vector<std::string> settings = {
      "TMPDIR=" + tmp.string(),
      "ZORLA_TEST_REGISTRY=" + registry.string(),
      "ZORLA_TEST_UPDATE_URL=" + server.url("/update"),
      "ZORLA_TEST_PUBLIC_KEY=" + key.public_key_base64(),
      "ZORLA_TEST_CA_FILE=" TEST_TLS_CERT,
      "ZORLA_TEST_UPDATER=" + updater.dump(),
      std::string("ZORLA_TEST_START_SCRIPT=") + START_SCRIPT,
  };
  const auto shows_install = [](const Json& l) {
    return l["home"] == "Install" && l["at"]["hPrimary"].is_array();
  };

  Launcher a(settings, temp.path() / "a.out");
  const std::string window_a = new_window("");
  ASSERT_FALSE(window_a.empty()) << "the first window did not appear";
  ASSERT_TRUE(a.shows(shows_install, 60s)) << a.look();
  Launcher b(settings, temp.path() / "b.out");
  const std::string window_b = new_window(window_a);
  ASSERT_FALSE(window_b.empty()) << "the second window did not appear";
  ASSERT_TRUE(b.shows(shows_install, 60s)) << b.look();

  // Install in A; while its installer runs, B opens the app's view and presses Install.
  click(window_a, a.look()["at"]["hPrimary"]);
  ASSERT_TRUE(test::wait_for_file(started, 30s)) << "A's installer did not start: " << a.look();
  click(window_b, b.look()["at"]["hMore"]);
  ASSERT_TRUE(
      b.shows([](const Json& l) { return l["app"] == true && l["at"]["primary"].is_array(); }, 15s))
      << b.look();
  click(window_b, b.look()["at"]["primary"]);
  ASSERT_TRUE(b.shows([&](const Json& l) { return l["err"] == REFUSED; }, 20s)) << b.look();
  EXPECT_EQ(b.look()["primary"], "Install");

  // A's install ends; B has no click and no focus change from here on.
  std::ofstream(go).put('1');
  ASSERT_TRUE(a.shows([](const Json& l) { return l["primary"] == "Open"; }, 40s)) << a.look();
  const auto opened = Clock::now();
  const bool caught_up =
      b.shows([](const Json& l) { return l["primary"] == "Open" && l["err"].is_null(); }, 10s);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened).count();
  std::filesystem::create_directories(SCREENSHOT_DIR);
  run("import -window root " + std::string(SCREENSHOT_DIR) + "/two-launchers-after-install.png");
  EXPECT_TRUE(caught_up) << "B after " << took << " ms: " << b.look();
  EXPECT_LE(took, 10000);
}

}  // namespace
}  // namespace zorla
