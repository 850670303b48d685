#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.hpp"
#include "child.hpp"
#include "commands/dispatch.hpp"
#include "commands/install.hpp"
#include "commands/removal.hpp"
#include "platform/memory_registry.hpp"
#include "platform/system.hpp"
#include "support/support.hpp"

namespace zorla::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;

constexpr std::u16string_view UNINSTALL =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Counts the keys opened, so a test can tell the registry was never read.
class CountingRegistry final : public platform::Registry {
 public:
  platform::MemoryRegistry inner;
  // This is mutable because open is const in the interface. The failure test compares it with zero
  // to learn whether the registry was consulted at all.
  mutable int opens = 0;
  std::unique_ptr<platform::RegistryKey> open(platform::RegRoot root,
                                              std::u16string_view path) const override {
    ++opens;
    return inner.open(root, path);
  }
};

class RemovalTest : public testing::Test {
 protected:
  test::TempDir own;   // the launcher's folder, with a recording "powershell"
  test::TempDir temp;  // the temporary folder
  test::TempDir apps;  // where the launcher is installed
  CountingRegistry registry;
  test::RecordingStarter processes{own.path()};
  Services services{registry, processes, temp.path()};
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  fs::path powershell_log = own.path() / "powershell.log";
  fs::path script = temp.path() / "zorla-launcher-uninstall.ps1";
  // This is the test binary's own path, which the command passes as -Exe. value() throws if the
  // path can't be found.
  std::string exe = platform::own_program_path().value().string();

  void SetUp() override { own.write("powershell", test::recorder_script(powershell_log), true); }
  void TearDown() override { INSTALL_RUNNING.store(false); }

  // The launcher's Uninstall entry; an empty text leaves the value out.
  void register_launcher(const std::string& location, const std::string& uninstall_string) {
    // Writes a real program file so the DisplayIcon value points at something that exists.
    const auto icon = apps.write("ZORLA Launcher/zorla-launcher.exe", "", true);
    auto& entry = registry.inner.key(platform::RegRoot::current_user, UNINSTALL).child(u"ZORLA");
    entry.set_string(u"DisplayName", u"ZORLA Launcher");
    entry.set_string(u"DisplayIcon", base::utf8_to_utf16(icon.string()));
    if (!location.empty()) entry.set_string(u"InstallLocation", base::utf8_to_utf16(location));
    if (!uninstall_string.empty()) {
      entry.set_string(u"UninstallString", base::utf8_to_utf16(uninstall_string));
    }
  }

  test::Answer call() {
    test::PendingCall pending;
    EXPECT_TRUE(dispatch_command(services, pending.make("launcher_uninstall", {{"id", 1}}, app)));
    return pending.peek().value_or(test::Answer{});
  }

  // The powershell command line the launcher should give for these folders.
  std::vector<std::string> expected_args(const std::string& un, const std::string& dir) const {
    // The test's own process id goes in, because the command runs inside this process. -Un and
    // -Dir take the registry values after cleaning.
    return {"-NoProfile",
            "-ExecutionPolicy",
            "Bypass",
            "-File",
            script.string(),
            "-LauncherPid",
            std::to_string(::getpid()),
            "-Un",
            un,
            "-Dir",
            dir,
            "-Exe",
            exe,
            "-Name",
            "ZORLA Launcher"};
  }

  // Where the variable names a path, the file the command line hands to PowerShell is copied
  // there as the command left it, for CI's PowerShell grammar check
  // (tools/test-steps/ps-grammar.sh).
  static void keep_script_for_grammar_check(const std::vector<std::string>& args) {
    const char* keep = std::getenv("ZORLA_KEEP_UNINSTALL_SCRIPT");
    // When the variable is unset or empty, nothing is copied, so normal runs touch nothing outside
    // the temporary folders.
    if (keep == nullptr || *keep == '\0') return;
    const auto file = std::find(args.begin(), args.end(), "-File");
    // The script path is the argument right after -File. Copying it now captures the file exactly
    // as the command wrote it.
    ASSERT_TRUE(file != args.end() && std::next(file) != args.end());
    fs::copy_file(*std::next(file), keep, fs::copy_options::overwrite_existing);
  }

  std::string recorded(const std::vector<std::string>& args) const {
    // Builds the log the recorder is expected to write: the working folder first, then each
    // argument in brackets. The spec sets no working_dir, so that folder is this process's current
    // one.
    std::string out = fs::current_path().string() + "\n";
    for (const auto& a : args) out += "[" + a + "]\n";
    return out;
  }
};

TEST_F(RemovalTest, StartsTheScriptWithoutAWindowThenAsksTheLauncherToEnd) {
  const std::string un = (apps.path() / "ZORLA Launcher/uninstall.exe").string();
  const std::string dir = (apps.path() / "ZORLA Launcher").string();
  // The location is padded and quoted on purpose, to show that it is cleaned before it reaches
  // -Dir.
  register_launcher(" \"" + dir + "\" ", "\"" + un + "\"");
  // A longer file left by an earlier attempt is replaced by the whole script.
  temp.write("zorla-launcher-uninstall.ps1", std::string(UNINSTALL_SCRIPT) + "# old tail\n");

  const auto answer = call();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  // Exit code 0 shows that the command asked the app to end after starting the script.
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_EQ(test::wait_for_file(powershell_log), recorded(expected_args(un, dir)));
  // The file equals the script exactly, so the longer leftover's tail is gone.
  EXPECT_EQ(test::wait_for_file(script), std::string(UNINSTALL_SCRIPT));
  const auto spec = processes.specs().at(0);
  EXPECT_EQ(spec.program, "powershell");
  EXPECT_EQ(spec.creation_flags, platform::CREATE_NO_WINDOW);
  EXPECT_FALSE(spec.working_dir);
  keep_script_for_grammar_check(spec.args);
}

TEST_F(RemovalTest, WithoutAnInstallLocationTheScriptGetsTheProgramsFolder) {
  // With no InstallLocation, -Dir falls back to the folder of the running program, the same one
  // passed as -Exe.
  register_launcher("", "C:\\uninstall.exe");
  EXPECT_EQ(call().json, "null");
  EXPECT_EQ(test::wait_for_file(powershell_log),
            recorded(expected_args("C:\\uninstall.exe", fs::path(exe).parent_path().string())));
}

TEST_F(RemovalTest, FailuresComeInTheOrderOfTheChecks) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string failure;
    bool reads_registry;
  };
  const std::string un = "/opt/zorla/uninstall.exe";
  // The cases follow the command's check order. A running install fails before any registry read.
  // Then come a missing entry, an empty or quote-only uninstall string, a script path that is a
  // directory, and a powershell file that can't run.
  const Case cases[] = {
      {"an install runs",
       [&] {
         INSTALL_RUNNING.store(true);
         register_launcher("", un);
       },
       "An install is still running.", false},
      {"no entry", [] {}, "Windows has no uninstaller for the launcher (was it copied by hand?).",
       true},
      {"no uninstall string", [&] { register_launcher("", ""); },
       "Windows has no uninstaller for the launcher.", true},
      {"two quotes", [&] { register_launcher("", " \"\" "); },
       "Windows has no uninstaller for the launcher.", true},
      {"script can't be made",
       [&] {
         register_launcher("", un);
         fs::create_directory(script);
       },
       "Couldn't prepare the uninstall.", true},
      {"powershell can't start",
       [&] {
         register_launcher("", un);
         own.write("powershell", "not a program", true);
       },
       "The uninstaller didn't start.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty registry, a zero count, no script and a fresh recorder,
    // because the last case overwrites it. remove_all also clears the directory that one case
    // creates at the script path.
    registry.inner = {};
    registry.opens = 0;
    fs::remove_all(script);
    own.write("powershell", test::recorder_script(powershell_log), true);
    c.arrange();
    const auto answer = call();
    // The flag is cleared right after the call, so only the first case sees a running install.
    INSTALL_RUNNING.store(false);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, base::json_string(c.failure));
    EXPECT_EQ(registry.opens > 0, c.reads_registry);
    // A script that never ran doesn't stay in the temporary folder.
    EXPECT_FALSE(fs::is_regular_file(script));
  }
  // Across all the failures, the app was never asked to exit and powershell never ran.
  EXPECT_FALSE(app->exit_code());
  EXPECT_FALSE(fs::exists(powershell_log));
}

// Runs the command in a child process whose temporary folder is a 64 KB tmpfs and whose registry
// is read from files. The run is skipped, with the reason, wherever such a folder can't be made.
TEST(RemovalOnAFullDisk, LeavesNoEmptyScript) {
  test::TempDir dir;
  const fs::path tmpfs = dir.path() / "tmp";
  fs::create_directories(tmpfs);
  // The launcher's entry in the registry stand-in, which lives outside the full folder.
  const fs::path exe = dir.write("apps/ZORLA Launcher/zorla-launcher.exe", "", true);
  // Each line of the .values file is a type, a name and a value separated by tabs. A bare
  // uninstaller name is enough to pass the registry checks, so the failure comes from writing the
  // script.
  dir.write("registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/ZORLA/.values",
            "REG_SZ\tDisplayName\tZORLA Launcher\nREG_SZ\tDisplayIcon\t" + exe.string() +
                "\nREG_SZ\tUninstallString\tuninstall.exe\n");
  const auto command =
      test::child_command({{"ZORLA_TEST_TEMP", tmpfs.string()},
                           {"ZORLA_TEST_REGISTRY", (dir.path() / "registry").string()}},
                          {"launcher_uninstall"});
  const auto run = test::in_small_tmpfs(tmpfs, "64k", true, command);
  if (!run) GTEST_SKIP() << run.error();
  // Only the file that filled the disk is left.
  EXPECT_EQ(*run, "failed \"Couldn't prepare the uninstall.\"\n./filler\n");
}

TEST(UninstallScript, IsPlainAsciiWithLineFeedsAndNoByteOrderMark) {
  const std::string_view s = UNINSTALL_SCRIPT;
  ASSERT_FALSE(s.empty());
  // Only line feed and printable ASCII from 0x20 to 0x7E pass. That rules out carriage returns,
  // tabs and the byte-order mark's high bytes.
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\n' || (u >= 0x20 && u < 0x7F);
  }));
  EXPECT_EQ(s.back(), '\n');
  // The name matches the file that the removal fixture expects in the temporary folder.
  EXPECT_EQ(UNINSTALL_SCRIPT_NAME, "zorla-launcher-uninstall.ps1");
  // PowerShell isn't on this machine to run it, so at least the texts the user reads are held
  // to their exact words.
  for (const char* text :
       {"param(\n    [int]$LauncherPid,\n    [string]$Un,\n    [string]$Dir,\n    [string]$Exe,\n"
        "    [string]$Name,\n    [switch]$NoUi\n)",
        "\"$Name was uninstalled.`n`nApps you installed with it, like the TUMBLOX Vexil "
        "Terminal, are still installed.\"",
        "\"$Name couldn't be fully uninstalled.`n`nSettings will open on Installed apps: find "
        "$Name there and click Uninstall.\"",
        "'ms-settings:appsfeatures'", "Write-Output \"gone=$gone\""}) {
    // Each fragment must appear word for word: the param block's names and order, the two
    // messages, the settings link and the gone= output line.
    EXPECT_NE(s.find(text), std::string_view::npos) << text;
  }
}

}  // namespace
}  // namespace zorla::commands
