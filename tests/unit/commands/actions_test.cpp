#include <gtest/gtest.h>

#include <cstdlib>

#include "base/utf8.hpp"
#include "commands/dispatch.hpp"
#include "commands/install.hpp"
#include "platform/memory_registry.hpp"
#include "support/support.hpp"

namespace zorla::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;
using platform::CREATE_NO_WINDOW;

// The app's entry is written as the child "Vexil" of this key under the current user.
constexpr std::u16string_view UNINSTALL =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A launcher folder holding a recording "explorer", and an installed app whose program file
// and uninstaller are recording scripts too.
class ActionsTest : public testing::Test {
 protected:
  test::TempDir own;   // the launcher's own folder
  test::TempDir apps;  // where the app is installed
  platform::MemoryRegistry registry;
  // The starter is given the launcher's folder, which is where it finds the "explorer" written in
  // SetUp. Removing that file makes it report "program not found".
  test::RecordingStarter processes{own.path()};
  // Declared after registry, processes and apps because members are initialised in declaration
  // order and Services is built from those three.
  Services services{registry, processes, apps.path()};
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();

  fs::path explorer_log = own.path() / "explorer.log";
  fs::path app_log = apps.path() / "app.log";
  fs::path uninstaller_log = apps.path() / "uninstaller.log";
  // Written during member initialisation, so both scripts exist before any test body runs. The
  // uninstaller's name holds a space, which the quoting test relies on.
  fs::path exe =
      apps.write("Vexil Terminal/vexil-terminal.exe", test::recorder_script(app_log), true);
  fs::path uninstaller =
      apps.write("Vexil Terminal/uninstall me.exe", test::recorder_script(uninstaller_log), true);

  void SetUp() override { own.write("explorer", test::recorder_script(explorer_log), true); }
  // INSTALL_RUNNING is global and a failure case sets it, so it is cleared after each test to keep
  // it from reaching later tests in the process.
  void TearDown() override { INSTALL_RUNNING.store(false); }

  // Registers the app with these values (an empty text leaves the value out).
  void install(const std::string& location, const std::string& uninstall_string) {
    auto& entry = registry.key(platform::RegRoot::current_user, UNINSTALL).child(u"Vexil");
    entry.set_string(u"DisplayName", u"TUMBLOX Vexil Terminal");
    // DisplayIcon is the only value naming the program file, followed by the icon index ",0". The
    // launch tests expect exe itself to be started.
    entry.set_string(u"DisplayIcon", base::utf8_to_utf16(exe.string() + ",0"));
    if (!location.empty()) entry.set_string(u"InstallLocation", base::utf8_to_utf16(location));
    if (!uninstall_string.empty()) {
      entry.set_string(u"UninstallString", base::utf8_to_utf16(uninstall_string));
    }
  }

  // Fails the test if the dispatcher refuses the request or no answer is waiting. An empty Answer
  // is returned then, so the caller's checks fail rather than crash.
  test::Answer call(std::string name, Json args) {
    test::PendingCall pending;
    EXPECT_TRUE(dispatch_command(services, pending.make(std::move(name), std::move(args), app)));
    // These commands answer before the dispatcher returns.
    auto answer = pending.peek();
    EXPECT_TRUE(answer);
    return answer.value_or(test::Answer{});
  }

  // A failure answer is a JSON string, so the expected text is quoted and escaped the same way.
  static std::string failure(std::string_view text) { return base::json_string(text); }
};

// What a recorder wrote: its working folder, then each argument in brackets.
std::string record(const fs::path& dir, std::initializer_list<std::string> args = {}) {
  std::string out = dir.string() + "\n";
  for (const auto& a : args) out += "[" + a + "]\n";
  return out;
}

TEST_F(ActionsTest, LaunchStartsTheProgramInItsFolder) {
  install(apps.path() / "Vexil Terminal", "");
  const auto answer = call("launch", {{"id", "vexil-terminal"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(test::wait_for_file(app_log), record(apps.path() / "Vexil Terminal"));
  ASSERT_EQ(processes.specs().size(), 1u);
  EXPECT_EQ(processes.specs()[0].program, exe.string());
  // Zero flags: a launched app gets a window, unlike the uninstaller.
  EXPECT_EQ(processes.specs()[0].creation_flags, 0u);
}

TEST_F(ActionsTest, LaunchWithoutALocationRunsInTheLaunchersFolder) {
  install("", "");
  EXPECT_TRUE(call("launch", {{"id", "vexil-terminal"}}).ok);
  EXPECT_EQ(test::wait_for_file(app_log), record(fs::current_path()));
  // With no InstallLocation the request carries no working folder, so the child inherits the
  // test's current folder.
  EXPECT_FALSE(processes.specs().at(0).working_dir);
}

TEST_F(ActionsTest, FailuresComeInTheOrderOfTheChecksAndStartNothing) {
  // The registry entry's InstallLocation and UninstallString; none: not installed.
  using Entry = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    std::string command;
    Json args;
    Entry entry;
    bool install_running;
    std::string failure;
  };
  const std::string dir = (apps.path() / "Vexil Terminal").string();
  const std::string un = uninstaller.string();
  const Json vexil = {{"id", "vexil-terminal"}};
  const Json other = {{"id", "nope"}};
  // The rows show the order: arguments first (id 7 fails there even while an install runs), then
  // the running install for uninstall only, the app id, the registry entry, the uninstaller value,
  // and last the start itself.
  const Case cases[] = {
      {"launch", Json::object(), Entry{{dir, ""}}, false,
       "invalid args `id` for command `launch`: command launch missing required key id"},
      {"launch", {{"id", "vexil"}}, Entry{{dir, ""}}, false, "Unknown app"},
      {"launch", vexil, std::nullopt, false, "It isn't installed."},
      {"launch", vexil, Entry{{dir + "/gone", ""}}, false, "Windows didn't let it start."},
      {"uninstall",
       {{"id", 7}},
       Entry{{dir, un}},
       true,
       "invalid args `id` for command `uninstall`: invalid type: number, expected a string"},
      {"uninstall", other, Entry{{dir, un}}, true, "An install is still running."},
      {"uninstall", other, Entry{{dir, un}}, false, "Unknown app"},
      {"uninstall", vexil, std::nullopt, false, "It isn't installed."},
      {"uninstall", vexil, Entry{{dir, ""}}, false, "Windows has no uninstaller for it."},
      {"uninstall", vexil, Entry{{dir, "\"\""}}, false, "Windows has no uninstaller for it."},
      // The whole text is the program's path, so an uninstaller with switches of its own
      // can't be found.
      {"uninstall", vexil, Entry{{dir, un + " /x {ABC}"}}, false, "The uninstaller didn't start."},
      {"open_folder", {{"id", "Vexil-Terminal"}}, Entry{{dir, ""}}, false, "Unknown app"},
      {"open_folder", vexil, std::nullopt, false, "It isn't installed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump() + " " + c.failure);
    // The registry and the install flag are reset for each case, so one row's entry or flag can't
    // satisfy the next row's checks.
    registry = {};
    if (c.entry) install(c.entry->first, c.entry->second);
    INSTALL_RUNNING.store(c.install_running);
    const size_t before = processes.specs().size();
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, failure(c.failure));
    // Only the two start failures got as far as asking for a start.
    const bool start_failure = c.failure.ends_with("start.");
    EXPECT_EQ(processes.specs().size(), before + (start_failure ? 1 : 0));
  }
  // No script ran, not even for the two start requests.
  EXPECT_FALSE(fs::exists(app_log));
  EXPECT_FALSE(fs::exists(uninstaller_log));
  EXPECT_FALSE(fs::exists(explorer_log));
}

TEST_F(ActionsTest, UninstallStartsTheWholeUninstallStringSilentlyWithoutAWindow) {
  // A path with spaces, quoted in the registry as Windows writes it.
  install("", "  \"" + uninstaller.string() + "\" ");
  const auto answer = call("uninstall", {{"id", "vexil-terminal"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(test::wait_for_file(uninstaller_log), record(fs::current_path(), {"/S"}));
  const auto spec = processes.specs().at(0);
  EXPECT_EQ(spec.program, uninstaller.string());
  EXPECT_EQ(spec.creation_flags, CREATE_NO_WINDOW);
  EXPECT_FALSE(spec.working_dir);
}

TEST_F(ActionsTest, OpenFolderShowsTheLocationElseTheProgramsFolder) {
  struct Case {
    std::string location;
    std::string shown;
  };
  const Case cases[] = {
      {(apps.path() / "Some Where").string(), (apps.path() / "Some Where").string()},
      {"", (apps.path() / "Vexil Terminal").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // Each case removes the log first, so wait_for_file reads this case's write and not the last
    // one's.
    fs::remove(explorer_log);
    registry = {};
    install(c.location, "");
    EXPECT_EQ(call("open_folder", {{"id", "vexil-terminal"}}).json, "null");
    EXPECT_EQ(test::wait_for_file(explorer_log), record(fs::current_path(), {c.shown}));
  }
  for (const auto& spec : processes.specs()) {
    EXPECT_EQ(spec.program, "explorer");
    EXPECT_EQ(spec.creation_flags, 0u);
  }
}

TEST_F(ActionsTest, OpenUrlOpensOnlyHttpsAddressesWhole) {
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {"http://zorla.example/", false},
      {"HTTPS://zorla.example/", false},
      {"https:/zorla.example/", false},
      {"", false},
      {"https:", false},
      {"https://", true},
      {"https://zorla.example/a page?q=1 2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    fs::remove(explorer_log);
    const auto answer = call("open_url", {{"url", c.url}, {"id", 1}});
    if (c.opens) {
      EXPECT_EQ(answer.json, "null");
      EXPECT_EQ(test::wait_for_file(explorer_log), record(fs::current_path(), {c.url}));
    } else {
      EXPECT_EQ(answer.json, failure("Only https links open."));
    }
  }
  // Exactly the two opening cases reached the starter; every refused address stopped before it.
  EXPECT_EQ(processes.specs().size(), 2u);
  // An "id" holding an address doesn't count as one; without "url" the argument check fails.
  EXPECT_EQ(call("open_url", {{"id", "https://x.example/"}}).json,
            failure("invalid args `url` for command `open_url`: command open_url missing "
                    "required key url"));
}

TEST_F(ActionsTest, ExplorerThatCantStartIsToldInTheSystemsWords) {
  fs::remove(own.path() / "explorer");
  install("", "");
  // Nothing named "explorer" on this machine's search path either.
  EXPECT_EQ(call("open_url", {{"url", "https://zorla.example/"}}).json,
            failure("program not found"));
  EXPECT_EQ(call("open_folder", {{"id", "vexil-terminal"}}).json, failure("program not found"));
  // A file that is there but is no program.
  own.write("explorer", "not a program", true);
  // With a file there but not runnable, the system's error and its number come back as they are.
  EXPECT_EQ(call("open_url", {{"url", "https://zorla.example/"}}).json,
            failure("Exec format error (os error 8)"));
}

// The posix road: the real explorer stand-in beside the launcher hands the address to the
// desktop's opener and returns without waiting for it.
TEST(ExplorerStandIn, HandsItsArgumentToTheOpenerAndReturnsAtOnce) {
  test::TempDir tools;
  const auto log = tools.path() / "opener.log";
  // After recording, the fake opener sleeps 5 seconds with its streams detached, so a caller that
  // waited for it would be seen to wait.
  tools.write("xdg-open", test::recorder_script(log) + "exec sleep 5 </dev/null >/dev/null 2>&1\n",
              true);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (tools.path().string() + ":" + path).c_str(), 1);
  auto processes = platform::system_process_starter(ZORLA_BIN_DIR);
  const auto started = std::chrono::steady_clock::now();
  auto explorer = processes->run({.program = "explorer", .args = {"https://zorla.example/a b"}});
  ASSERT_TRUE(explorer) << explorer.error().text;
  EXPECT_EQ(explorer->exit_code, 0);
  // The opener lingers for seconds; the stand-in did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(test::wait_for_file(log, std::chrono::seconds(4)),
            record(fs::current_path(), {"https://zorla.example/a b"}));

  const auto usage = processes->run({.program = "explorer", .capture_output = true});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->exit_code, 2);
}

}  // namespace
}  // namespace zorla::commands
