// The app's state on Windows: the running check through tasklist, found beside the program, asked
// for the image name of a program path written with either separator; and the whole state, from
// an entry in the real registry, a running copy of the app and a loopback release server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "commands/dispatch.hpp"
#include "commands/state.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"
#include "support.hpp"
#include "support/http_server.hpp"
#include "support/support.hpp"

namespace zorla::commands {
namespace {

namespace fs = std::filesystem;

// An app that keeps running until its stop file exists.
class RunningApp {
 public:
  // The child reads ZORLA_TEST_STANDIN_UNTIL at its start, so it is set only around this start;
  // the pause then gives the new process time to show in the process list.
  RunningApp(platform::ProcessStarter& processes, const fs::path& program, fs::path stop)
      : stop_(std::move(stop)) {
    _wputenv_s(L"ZORLA_TEST_STANDIN_UNTIL", stop_.c_str());
    EXPECT_TRUE(processes.start({.program = platform::utf8_text(program)}));
    // Cleared again so programs started later by the same process don't inherit the stop file.
    _wputenv_s(L"ZORLA_TEST_STANDIN_UNTIL", L"");
    // Started means created; give it the moment to appear in the process list.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Also runs when a failed assertion leaves the test early, so the child never outlives it.
  ~RunningApp() { stop(); }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
  // Creating the empty file is the whole signal; stop() may run twice, as here and in the
  // destructor.
  void stop() { std::ofstream(stop_).close(); }

 private:
  fs::path stop_;
};

TEST(WindowsRunningCheck, FindsTheImageNameWhicheverSlashTheRegistryUsed) {
  test::TempFolder temp;
  // The process id keeps concurrent runs from seeing each other's copy, and "é" puts a non-ASCII
  // byte into the image name.
  const std::string name = "App-" + std::to_string(platform::process_id()) + "-\xc3\xa9.exe";
  const fs::path program = temp.path() / platform::utf8_path(name);
  fs::copy_file(test::bin_folder() / "installer_standin.exe", program);
  auto processes = platform::system_process_starter(test::bin_folder());
  const RunningApp running(*processes, program, temp.path() / "stop");

  std::string backslashed = platform::utf8_text(program);
  std::string slashed = backslashed;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  EXPECT_TRUE(is_running(*processes, backslashed));
  EXPECT_TRUE(is_running(*processes, slashed));
  EXPECT_TRUE(is_running(*processes, name));
  // Same folder, another file name: nothing by that image name runs.
  EXPECT_FALSE(is_running(*processes, platform::utf8_text(temp.path()) + "/Other-app.exe"));
}

TEST(WindowsAppState, InstalledFromTheRegistryRunningAndTheLatestRelease) {
  // Held for the whole test, while keys under the real registry's uninstall root are written and
  // read.
  const test::UninstallKeysLock lock;
  test::TempFolder temp;
  const fs::path folder = temp.path() / platform::utf8_path("Vexil T\xc3\xa9rminal \xe2\x9c\x93");
  const std::string name = "Vexil-" + std::to_string(platform::process_id()) + ".exe";
  const fs::path exe = folder / name;
  fs::create_directories(folder);
  fs::copy_file(test::bin_folder() / "installer_standin.exe", exe);

  test::HttpServer server;
  // The release document's pub_date comes back as "date" in the expected latest text.
  server.routes().Get("/update", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"version":"2.4.0","notes":"N","pub_date":"2024-05-01",)"
        R"("platforms":{"windows-x86_64":{"url":"https://cdn.example/s.exe","signature":"c2ln"}}})",
        "application/json");
  });
  server.start();
  AppInfo record = APPS[0];
  const std::string update_url = server.url("/update");
  record.update_url = update_url;
  // This server listens only inside the block; once it is destroyed its URL names a port nobody
  // answers on, which makes the offline case.
  std::string offline_url;
  {
    test::HttpServer gone;
    gone.start();
    offline_url = gone.url("/update");
  }

  // The real registry, not a memory one, so the scratch key below is what the state reads.
  auto registry = platform::system_registry();
  auto processes = platform::system_process_starter(test::bin_folder());
  Services services{.registry = *registry,
                    .processes = *processes,
                    .temp_dir = temp.path(),
                    .apps = std::span<const AppInfo>(&record, 1)};
  auto app = std::make_shared<test::RecordingApp>();
  // services.apps is a span over record, so changing record.update_url later changes the URL the
  // next call looks up.
  auto app_state = [&] {
    test::PendingCall pending;
    EXPECT_TRUE(dispatch_command(
        services, pending.make("app_state", base::Json{{"id", "vexil-terminal"}}, app)));
    return pending.wait().value_or(test::Answer{false, "no answer"});
  };
  const std::string exe_json = base::json_string(platform::utf8_text(exe));
  const std::string folder_json = base::json_string(platform::utf8_text(folder));
  const std::string latest =
      R"({"version":"2.4.0","notes":"N","date":"2024-05-01","url":"https://cdn.example/s.exe",)"
      R"("signature":"c2ln"})";
  // No install runs, and none failed.
  const std::string idle = R"(,"error":null,"installing":null,"install_error":null})";
  const std::string offline_error =
      R"("error":"Can't reach the download server. Check your connection.",)"
      R"("installing":null,"install_error":null})";

  {
    // The key name carries the process id; leaving this block removes the key, which the last
    // check relies on.
    test::ScratchKey entry(HKEY_CURRENT_USER,
                           L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vexil-" +
                               std::to_wstring(platform::process_id()));
    entry.set_text(L"DisplayName", L"TUMBLOX Vexil Terminal");
    // The ",0" icon index is dropped: the expected "exe" is the bare path.
    entry.set_text(L"DisplayIcon", exe.native() + L",0");
    entry.set_text(L"DisplayVersion", L"2.3.0");
    entry.set_text(L"InstallLocation", folder.native());
    // Quoted here, while the expected "uninstall" value has no quotes.
    entry.set_text(L"UninstallString", L"\"" + (folder / "uninstall.exe").native() + L"\"");
    const std::string installed =
        R"({"id":"vexil-terminal","installed":{"version":"2.3.0","exe":)" + exe_json +
        R"(,"uninstall":)" + base::json_string(platform::utf8_text(folder / "uninstall.exe")) +
        R"(,"location":)" + folder_json + "},";

    RunningApp running(*processes, exe, temp.path() / "stop");
    auto answer = app_state();
    EXPECT_TRUE(answer.ok);
    // The version comes from DisplayVersion and the location from InstallLocation.
    EXPECT_EQ(answer.json, installed + R"("running":true,"latest":)" + latest + idle);

    // Stopped, and the release server gone: the lookup's failure is the state's error.
    running.stop();
    record.update_url = offline_url;
    bool running_seen = true;
    // Waits up to 40 × 100 ms, 4 s, for tasklist to stop listing the image; nothing fails if it is
    // still seen, the next check does.
    for (int i = 0; i < 40 && running_seen; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      running_seen = is_running(*processes, platform::utf8_text(exe));
    }
    answer = app_state();
    EXPECT_TRUE(answer.ok);
    // The failed lookup leaves latest null and becomes the state's error, while installed stays as
    // before.
    EXPECT_EQ(answer.json, installed + R"("running":false,"latest":null,)" + offline_error);
  }

  // The entry gone from the registry: not installed.
  record.update_url = update_url;
  // Without the registry entry the app is not installed, and it is not running since the child was
  // stopped above.
  EXPECT_EQ(app_state().json, R"({"id":"vexil-terminal","installed":null,"running":false,)"
                              R"("latest":)" +
                                  latest + idle);
}

}  // namespace
}  // namespace zorla::commands
