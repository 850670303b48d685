// launcher_uninstall on Windows: the script written byte for byte into a temp folder with a
// non-ASCII name, and powershell, found beside the program, started with the 15 arguments.
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "commands/actions.hpp"
#include "commands/dispatch.hpp"
#include "commands/removal.hpp"
#include "platform/cmdline.hpp"
#include "platform/memory_registry.hpp"
#include "platform/system.hpp"
#include "support.hpp"
#include "support/support.hpp"

namespace zorla::commands {
namespace {

namespace fs = std::filesystem;

// The uninstall root under the current user; the entry planted below it is named "ZORLA".
constexpr std::u16string_view UNINSTALL =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// A user folder with a name outside the code page, as the registry names it.
const std::string USER = "C:\\Users\\J\xc3\xb6rg \xe2\x9c\x93";

// The last component is dropped whether a backslash or a forward slash joined it, and the UTF-8
// bytes of the user folder come back unchanged.
TEST(ParentFolder, KeepsTheTextOfANonAsciiFolder) {
  EXPECT_EQ(parent_folder(USER + "\\AppData\\Local\\ZORLA Launcher\\zorla-launcher.exe"),
            USER + "\\AppData\\Local\\ZORLA Launcher");
  EXPECT_EQ(parent_folder(USER + "/Apps/app.exe"), USER + "/Apps");
}

TEST(WindowsRemoval, WritesTheScriptAndStartsPowershellWithItsArguments) {
  test::TempFolder temp;
  // The temp folder handed to Services gets the same non-ASCII name, so the script's path in the
  // expected arguments carries those bytes too.
  const fs::path temp_dir = temp.path() / platform::utf8_path("J\xc3\xb6rg \xe2\x9c\x93");
  fs::create_directories(temp_dir);
  const fs::path log = temp.path() / "powershell.log";
  // The program started as powershell writes its record to this log, which the test reads back
  // once it appears.
  _wputenv_s(L"ZORLA_TEST_STANDIN_LOG", log.c_str());

  platform::MemoryRegistry registry;
  const std::string dir = USER + "\\AppData\\Local\\ZORLA Launcher";
  const std::string un = dir + "\\uninstall.exe";
  // Only the icon exists on disk; dir and un never do, and are checked only as text in the
  // arguments.
  const auto icon = temp.touch("ZORLA Launcher\\zorla-launcher.exe");
  auto& entry = registry.key(platform::RegRoot::current_user, UNINSTALL).child(u"ZORLA");
  entry.set_string(u"DisplayName", u"ZORLA Launcher");
  entry.set_string(u"DisplayIcon", base::utf8_to_utf16(platform::utf8_text(icon)));
  entry.set_string(u"InstallLocation", base::utf8_to_utf16(dir));
  // Stored quoted, while the expected -Un argument is un without the quotes, so the quotes must
  // come off on the way to powershell.
  entry.set_string(u"UninstallString", base::utf8_to_utf16("\"" + un + "\""));
  // powershell is found by the program search in the program's own folder, first.
  auto processes = platform::system_process_starter(test::bin_folder());
  Services services{registry, *processes, temp_dir};
  auto app = std::make_shared<test::RecordingApp>();

  test::PendingCall pending;
  // A true result only means the command was taken; its answer comes later through pending.wait().
  ASSERT_TRUE(dispatch_command(services, pending.make("launcher_uninstall", nullptr, app)));
  const auto answer = pending.wait();
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->json : "no answer");
  EXPECT_EQ(app->exit_code(), 0);

  const fs::path script = temp_dir / "zorla-launcher-uninstall.ps1";
  // The script must be written byte for byte as UNINSTALL_SCRIPT.
  EXPECT_EQ(test::read_file(script), std::string(UNINSTALL_SCRIPT));
  const auto record = test::wait_for_file(log);
  ASSERT_TRUE(record);
  // The record's first line is skipped; the second holds the command line, which is split by the
  // Windows quoting rules.
  const std::string line = record->substr(record->find('\n') + 1);
  auto args = platform::split_windows_args(line.substr(0, line.find('\n')));
  ASSERT_FALSE(args.empty());
  // Only the suffix is checked, as the program's path depends on where the program search found
  // it.
  EXPECT_TRUE(args.front().ends_with("powershell.exe")) << args.front();
  args.erase(args.begin());
  const std::vector<std::string> expected = {
      "-NoProfile",
      "-ExecutionPolicy",
      "Bypass",
      "-File",
      platform::utf8_text(script),
      "-LauncherPid",
      std::to_string(platform::process_id()),
      "-Un",
      un,
      "-Dir",
      dir,
      "-Exe",
      platform::utf8_text(platform::own_program_path().value()),
      "-Name",
      "ZORLA Launcher"};
  // The remaining arguments must match in number and order, with the launcher's own process id and
  // path.
  EXPECT_EQ(args, expected);
}

}  // namespace
}  // namespace zorla::commands
