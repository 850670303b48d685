#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <cstring>

#include "base/utf8.hpp"
#include "commands/dispatch.hpp"
#include "commands/state.hpp"
#include "platform/memory_registry.hpp"
#include "support/http_server.hpp"
#include "support/support.hpp"

// Declared for posix_spawn, which hands the test's environment to the child.
extern char** environ;

namespace zorla::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;

constexpr std::u16string_view UNINSTALL =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// This is the state expected when nothing is installed and the server can't be reached. installed
// and latest are null, and the sentence sits in error rather than making the call fail.
constexpr std::string_view OFFLINE =
    R"({"id":"vexil-terminal","installed":null,"running":false,"latest":null,)"
    R"("error":"Can't reach the download server. Check your connection.")"
    R"(,"installing":null,"install_error":null})";

// A program running under a name of the test's choosing, ended with the test.
class RunningProgram {
 public:
  // Copying sleep under the chosen name makes the process list show that name, and the 30 s
  // argument outlives any test.
  RunningProgram(const test::TempDir& dir, const std::string& name) {
    const auto path = dir.path() / "running" / name;
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/sleep", path);
    std::string arg0 = path.string(), arg1 = "30";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const int rc = posix_spawn(&pid_, arg0.c_str(), nullptr, nullptr, argv, environ);
    EXPECT_EQ(rc, 0) << std::strerror(rc);
  }
  ~RunningProgram() {
    // A pid still at 0 means there is nothing to end. Killing and then reaping the child leaves no
    // zombie behind.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = 0;
};

// The built-in app pointed at a loopback release endpoint, the real tasklist stand-in.
class AppStateTest : public testing::Test {
 protected:
  test::TempDir dir;
  test::HttpServer server;
  std::atomic<int> requests{0};
  std::atomic<size_t> endless_sent{0};
  std::string update_url;
  // This is a copy, so each test can redirect update_url without touching the shared table.
  AppInfo record = APPS[0];
  platform::MemoryRegistry registry;
  test::RecordingStarter processes{ZORLA_BIN_DIR};
  // The apps span covers only this copy, so dispatch sees exactly one app.
  Services services{.registry = registry,
                    .processes = processes,
                    .temp_dir = dir.path(),
                    .apps = std::span<const AppInfo>(&record, 1)};
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  // The process list is the machine's: names unique to this test keep parallel tests apart.
  std::string exe_name = "App-" + dir.path().filename().string() + ".exe";

  static std::string upper(std::string text) {
    // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  void SetUp() override {
    server.routes().Get("/update", [&](const httplib::Request&, httplib::Response& res) {
      // Counted so that a test can prove no release request was made.
      ++requests;
      res.set_content(
          R"({"version":"2.4.0","notes":"Line one\n\"quoted\"","pub_date":"2024-05-01",)"
          R"("platforms":{"windows-x86_64":{"url":"https://cdn.example/s.exe","signature":"c2ln"}}})",
          "application/json");
    });
    server.routes().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
        // Every chunk is 65,536 opening brackets, so the body can never become a complete JSON
        // document.
        const std::string piece(65536, '[');
        if (!sink.write(piece.data(), piece.size())) return false;
        endless_sent += piece.size();
        return true;
      });
    });
    server.start();
    update_url = server.url("/update");
    record.update_url = update_url;
  }

  // A server started and destroyed here leaves a URL on a port that is no longer listening.
  void go_offline() {
    test::HttpServer gone;
    gone.start();
    update_url = gone.url("/update");
    record.update_url = update_url;
  }

  fs::path register_app(const std::string& exe_relative) {
    // The file must exist for the app to count as installed; only its path matters.
    const auto exe = dir.write(exe_relative, "not run", true);
    auto& entry = registry.key(platform::RegRoot::current_user, UNINSTALL).child(u"Vexil");
    entry.set_string(u"DisplayName", u"TUMBLOX Vexil Terminal");
    entry.set_string(u"DisplayIcon", base::utf8_to_utf16(exe.string()));
    entry.set_string(u"DisplayVersion", u"2.3.0");
    // A quoted program followed by an argument, which shows in the answers that only the leading
    // quote is cut.
    entry.set_string(u"UninstallString", u"\"C:\\Apps\\uninstall.exe\" /x");
    return exe;
  }

  test::Answer app_state(Json args) {
    test::PendingCall pending;
    EXPECT_TRUE(dispatch_command(services, pending.make("app_state", std::move(args), app)));
    // A missing answer becomes a default Answer, so the checks fail instead of crashing.
    return pending.wait().value_or(test::Answer{});
  }
};

TEST_F(AppStateTest, NotInstalledOnlineAndOffline) {
  auto online = app_state({{"id", "vexil-terminal"}});
  EXPECT_TRUE(online.ok);
  EXPECT_EQ(
      online.json,
      R"({"id":"vexil-terminal","installed":null,"running":false,"latest":{"version":"2.4.0",)"
      R"("notes":"Line one\n\"quoted\"","date":"2024-05-01","url":"https://cdn.example/s.exe",)"
      R"("signature":"c2ln"},"error":null,"installing":null,"install_error":null})");

  go_offline();
  auto offline = app_state({{"id", "vexil-terminal"}});
  EXPECT_TRUE(offline.ok);
  EXPECT_EQ(offline.json, OFFLINE);
  // Nothing is installed, so no process list was asked for.
  EXPECT_TRUE(processes.specs().empty());
}

TEST_F(AppStateTest, InstalledAndRunningWhateverTheLetterCase) {
  const auto exe = register_app("Apps/App/" + exe_name);
  // The running copy's name is all upper case while the registry keeps the original, so a match
  // shows that the check ignores letter case.
  RunningProgram running(dir, upper(exe_name));
  go_offline();
  auto answer = app_state({{"id", "vexil-terminal"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"id":"vexil-terminal","installed":{"version":"2.3.0","exe":")" +
                             exe.string() +
                             R"(","uninstall":"C:\\Apps\\uninstall.exe\" /x","location":""},)"
                             R"("running":true,"latest":null,"error":"Can't reach the download )"
                             R"(server. Check your connection.",)"
                             R"("installing":null,"install_error":null})");
  const auto specs = processes.specs();
  ASSERT_EQ(specs.size(), 1u);
  const auto& spec = specs[0];
  EXPECT_EQ(spec.program, "tasklist");
  // tasklist is given the file name as the registry holds it, as a filter, with no header and in
  // CSV form.
  EXPECT_EQ(spec.args,
            (std::vector<std::string>{"/FI", "IMAGENAME eq " + exe_name, "/NH", "/FO", "CSV"}));
  EXPECT_EQ(spec.creation_flags, platform::CREATE_NO_WINDOW);
  EXPECT_TRUE(spec.capture_output);
  EXPECT_TRUE(spec.null_stdin);
}

TEST_F(AppStateTest, RunningCheckReadsOnlyQuotedImageNames) {
  const auto exe = register_app("Apps/App/" + exe_name).string();
  {
    // A program whose name only begins with the exe name must not count. The scope ends it before
    // the real one starts.
    RunningProgram other(dir, exe_name + ".old");
    EXPECT_FALSE(is_running(processes, exe));
  }
  RunningProgram running(dir, exe_name);
  EXPECT_TRUE(is_running(processes, exe));
  // Without tasklist nothing runs, and nothing fails either.
  test::TempDir empty;
  // A starter pointed at an empty folder finds no tasklist, and is_running reports false instead
  // of failing.
  test::RecordingStarter no_tasklist{empty.path()};
  EXPECT_FALSE(is_running(no_tasklist, "/x/no-such-program-anywhere.exe"));

  auto answer = app_state({{"id", "vexil-terminal"}});
  // In the full command, the registered app is found running and the release is still fetched.
  EXPECT_NE(answer.json.find(R"("running":true)"), std::string::npos);
  EXPECT_NE(answer.json.find(R"("latest":{)"), std::string::npos);
}

TEST_F(AppStateTest, AnEndlessReleaseDocumentEndsAsTheStatesError) {
  update_url = server.url("/endless");
  record.update_url = update_url;
  const auto start = std::chrono::steady_clock::now();
  auto answer = app_state({{"id", "vexil-terminal"}});
  // The call itself succeeds; the size bound's failure lands in the state's error field.
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"id":"vexil-terminal","installed":null,"running":false,)"
                         R"("latest":null,"error":"The download server sent something )"
                         R"(unexpected.","installing":null,"install_error":null})");
  // Cut off near the bound, long before the request's time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Fewer than 33,554,432 bytes sent shows that the read stopped at the bound, not at the time
  // limit.
  EXPECT_LT(endless_sent, size_t{32} << 20);
}

TEST_F(AppStateTest, UnknownAppsLookAtNothing) {
  register_app("Apps/App/" + exe_name);
  // Ids are matched exactly, so other letter case, a trailing blank and an empty id are all
  // unknown.
  for (const char* id : {"nope", "Vexil-Terminal", "vexil-terminal ", ""}) {
    auto answer = app_state({{"id", id}});
    EXPECT_FALSE(answer.ok) << id;
    EXPECT_EQ(answer.json, "\"Unknown app\"") << id;
  }
  auto missing = app_state(Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, base::json_string("invalid args `id` for command `app_state`: command "
                                            "app_state missing required key id"));
  // Unknown or missing ids stop before any process list or release request.
  EXPECT_TRUE(processes.specs().empty());
  EXPECT_EQ(requests, 0);
}

TEST(AppStateJson, EscapesAndNulls) {
  const AppState state{
      .id = "vexil-terminal",
      .installed = InstalledApp{.version = "1.0",
                                .exe = "C:\\Apps\\App\\App.exe",
                                .uninstall = "",
                                .location = "C:\\Apps\\App"},
      .running = false,
      .error = "tab\there \x01 / \x7f \xC3\xA9",
  };
  // Tab and 0x01 are escaped, while 0x7F, the slash and the non-ASCII bytes pass through
  // unchanged. latest stays null because the state holds none.
  EXPECT_EQ(app_state_json(state),
            R"({"id":"vexil-terminal","installed":{"version":"1.0","exe":"C:\\Apps\\App\\App.exe",)"
            R"("uninstall":"","location":"C:\\Apps\\App"},"running":false,"latest":null,)"
            "\"error\":\"tab\\there \\u0001 / \x7f \xC3\xA9\","
            "\"installing\":null,\"install_error\":null}");
}

}  // namespace
}  // namespace zorla::commands
