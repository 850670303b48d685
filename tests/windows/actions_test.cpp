// The app actions on Windows, each starting a real program: the app in its folder, its
// uninstaller with "/S", and Explorer (a recording stand-in found beside the test program) on the
// app's folder or on a web address. The app lives in a folder with a non-ASCII name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/utf8.hpp"
#include "commands/dispatch.hpp"
#include "platform/cmdline.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "platform/memory_registry.hpp"
#include "platform/system.hpp"
#include "support.hpp"
#include "support/support.hpp"

namespace zorla::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;

constexpr std::u16string_view UNINSTALL =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// What a stand-in recorded: its working folder, the program as its command line names it, and
// its arguments.
struct Record {
  std::string folder;
  std::string program;
  std::vector<std::string> args;
};

class WindowsActionsTest : public testing::Test {
 protected:
  test::TempFolder temp;
  fs::path folder = temp.path() / platform::utf8_path("Vexil T\xc3\xa9rminal \xe2\x9c\x93");
  fs::path exe = folder / "vexil-terminal.exe";
  fs::path uninstaller = folder / "uninstall me.exe";
  fs::path log = temp.path() / "standin.log";
  platform::MemoryRegistry registry;
  // Explorer is found by the program search in the program's own folder, first.
  std::unique_ptr<platform::ProcessStarter> processes =
      platform::system_process_starter(test::bin_folder());
  Services services{.registry = registry, .processes = *processes, .temp_dir = temp.path()};
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();

  void SetUp() override {
    fs::create_directories(folder);
    fs::copy_file(test::bin_folder() / "installer_standin.exe", exe);
    fs::copy_file(test::bin_folder() / "installer_standin.exe", uninstaller);
    _wputenv_s(L"ZORLA_TEST_STANDIN_LOG", log.c_str());
  }

  // Registers the app; an empty text leaves the value out.
  void install(const std::string& location, const std::string& uninstall_string) {
    registry = {};
    auto& entry = registry.key(platform::RegRoot::current_user, UNINSTALL).child(u"Vexil");
    entry.set_string(u"DisplayName", u"TUMBLOX Vexil Terminal");
    entry.set_string(u"DisplayIcon", base::utf8_to_utf16(platform::utf8_text(exe) + ",0"));
    if (!location.empty()) entry.set_string(u"InstallLocation", base::utf8_to_utf16(location));
    if (!uninstall_string.empty()) {
      entry.set_string(u"UninstallString", base::utf8_to_utf16(uninstall_string));
    }
  }

  test::Answer call(std::string name, Json args) {
    test::PendingCall pending;
    EXPECT_TRUE(dispatch_command(services, pending.make(std::move(name), std::move(args), app)));
    return pending.wait().value_or(test::Answer{false, "no answer"});
  }

  // Waits for the stand-in's record and reads it.
  Record wait_record() const {
    const auto text = test::wait_for_file(log);
    EXPECT_TRUE(text);
    if (!text) return {};
    Record out;
    const auto first = text->find('\n');
    out.folder = text->substr(0, first);
    const std::string line = text->substr(first + 1);
    auto args = platform::split_windows_args(line.substr(0, line.find('\n')));
    if (!args.empty()) {
      out.program = args.front();
      args.erase(args.begin());
    }
    out.args = std::move(args);
    return out;
  }
};

TEST_F(WindowsActionsTest, LaunchStartsTheProgramInItsFolder) {
  install(platform::utf8_text(folder), "");
  const auto answer = call("launch", {{"id", "vexil-terminal"}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  const auto record = wait_record();
  EXPECT_EQ(record.folder, platform::utf8_text(folder));
  EXPECT_EQ(record.program, platform::utf8_text(exe));
  EXPECT_TRUE(record.args.empty());
}

TEST_F(WindowsActionsTest, LaunchIntoAMissingFolderIsRefused) {
  install(platform::utf8_text(folder / "gone"), "");
  EXPECT_EQ(call("launch", {{"id", "vexil-terminal"}}).json,
            base::json_string("Windows didn't let it start."));
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(WindowsActionsTest, UninstallStartsTheUninstallerWithS) {
  // A path with spaces, quoted in the registry as Windows writes it.
  install("", "\"" + platform::utf8_text(uninstaller) + "\"");
  const auto answer = call("uninstall", {{"id", "vexil-terminal"}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  const auto record = wait_record();
  EXPECT_EQ(record.program, platform::utf8_text(uninstaller));
  EXPECT_EQ(record.args, std::vector<std::string>{"/S"});

  // Switches of the entry's own make the whole text no program's path.
  fs::remove(log);
  install("", "\"" + platform::utf8_text(uninstaller) + "\" /x");
  EXPECT_EQ(call("uninstall", {{"id", "vexil-terminal"}}).json,
            base::json_string("The uninstaller didn't start."));
  EXPECT_FALSE(fs::exists(log));
}

// Another launcher's install holds the lock in the installers' folder, which keeps its name on
// Windows: both removals are refused, and get past the check once it is let go.
TEST_F(WindowsActionsTest, RemovalsWaitForTheInstallLockOfAnyLauncher) {
  install("", "\"" + platform::utf8_text(uninstaller) + "\"");
  const fs::path folder = temp.path() / "zorla-launcher";
  ASSERT_TRUE(platform::create_private_folder(folder));
  {
    auto held = platform::ProcessLock::try_take(folder / "install.lock");
    ASSERT_TRUE(held && *held);
    for (const char* name : {"uninstall", "launcher_uninstall"}) {
      EXPECT_EQ(call(name, {{"id", "vexil-terminal"}}).json,
                base::json_string("An install is still running."))
          << name;
    }
  }
  EXPECT_EQ(call("uninstall", {{"id", "vexil-terminal"}}).json, "null");
  EXPECT_EQ(wait_record().args, std::vector<std::string>{"/S"});
  EXPECT_EQ(
      call("launcher_uninstall", {}).json,
      base::json_string("Windows has no uninstaller for the launcher (was it copied by hand?)."));
  EXPECT_FALSE(app->exit_code());
}

TEST_F(WindowsActionsTest, OpenFolderShowsTheLocationElseTheProgramsFolder) {
  const fs::path elsewhere = temp.path() / platform::utf8_path("S\xc3\xb6me Wh\xc3\xa9re");
  struct Case {
    std::string location;
    std::string shown;
  };
  const Case cases[] = {
      {platform::utf8_text(elsewhere), platform::utf8_text(elsewhere)},
      {"", platform::utf8_text(folder)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    fs::remove(log);
    install(c.location, "");
    const auto answer = call("open_folder", {{"id", "vexil-terminal"}});
    ASSERT_TRUE(answer.ok) << answer.json;
    const auto record = wait_record();
    EXPECT_TRUE(record.program.ends_with("explorer.exe")) << record.program;
    EXPECT_EQ(fs::path(platform::utf8_path(record.program)).parent_path(), test::bin_folder());
    EXPECT_EQ(record.args, std::vector<std::string>{c.shown});
  }
}

TEST_F(WindowsActionsTest, OpenUrlHandsTheWholeAddressToExplorer) {
  const std::string url = "https://zorla.example/a page?q=\"1 2\"&r=\xc3\xa9";
  const auto answer = call("open_url", {{"url", url}});
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto record = wait_record();
  EXPECT_TRUE(record.program.ends_with("explorer.exe")) << record.program;
  EXPECT_EQ(record.args, std::vector<std::string>{url});

  fs::remove(log);
  EXPECT_EQ(call("open_url", {{"url", "http://zorla.example/"}}).json,
            base::json_string("Only https links open."));
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace zorla::commands
