#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands/dispatch.hpp"
#include "platform/cmdline.hpp"
#include "platform/memory_registry.hpp"
#include "shell/updater.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/script_server.hpp"
#include "support/support.hpp"

namespace zorla::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;

constexpr std::string_view MSI_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

using test::zip_of;

// The launcher's self-update against a TLS release server on loopback that only this test's
// client trusts.
class SelfUpdateTest : public testing::Test {
 protected:
  test::TempDir own;   // the launcher's folder
  test::TempDir temp;  // the temporary folder
  platform::MemoryRegistry registry;
  test::RecordingStarter processes{own.path()};
  Services services{registry, processes, temp.path()};
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  test::MinisignKey key;
  test::HttpServer server{TEST_TLS_CERT, TEST_TLS_KEY};

  std::mutex mutex;  // guards what the server hands out
  int manifest_status = 200;
  std::string manifest;
  int download_status = 200;
  std::string download;

  void SetUp() override {
    services.trusted_ca_file = TEST_TLS_CERT;
    server.routes().Get("/launcher/latest.json", [this](const auto&, auto& res) {
      std::lock_guard lock(mutex);
      res.status = manifest_status;
      if (!manifest.empty()) res.set_content(manifest, "application/json");
    });
    server.routes().Get("/files/update", [this](const auto&, auto& res) {
      std::lock_guard lock(mutex);
      res.status = download_status;
      res.set_content(download, "application/octet-stream");
    });
    server.start();
    app->updater_settings_ = settings(server.url("/launcher/latest.json"));
  }

  Json settings(const std::string& endpoint) const {
    return {{"endpoints", {endpoint}},
            {"pubkey", key.public_key_base64()},
            {"windows", {{"installMode", "passive"}}}};
  }

  // Publishes `version` with a download of `bytes` signed by `signer`.
  void publish(const std::string& version, const std::string& bytes,
               const test::MinisignKey* signer = nullptr) {
    const Json document = {{"version", version},
                           {"notes", "Fixes."},
                           {"pub_date", "2026-01-01T00:00:00Z"},
                           {"platforms",
                            {{"windows-x86_64",
                              {{"url", server.url("/files/update")},
                               {"signature", (signer ? *signer : key).sign(bytes)}}}}}};
    std::lock_guard lock(mutex);
    manifest = document.dump();
    download = bytes;
  }

  test::Answer call(std::string name) {
    test::PendingCall pending;
    EXPECT_TRUE(dispatch_command(services, pending.make(std::move(name), nullptr, app)));
    return pending.wait().value_or(test::Answer{false, "no answer"});
  }

  // Nothing was written, started or cleaned up, and no event went out but the pages' word that
  // an update failed.
  void expect_nothing_happened() {
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_TRUE(processes.specs().empty());
    EXPECT_EQ(app->cleanups(), 0);
    for (const auto& e : app->events()) {
      EXPECT_EQ(e.name, "self_update");
      EXPECT_EQ(Json::parse(e.payload).value("stage", ""), "failed") << e.payload;
    }
  }
};

const std::string UP_TO_DATE = base::json_string("Already up to date.");

TEST_F(SelfUpdateTest, OnlyAStrictlyNewerVersionIsAnUpdate) {
  struct Case {
    std::string version;
    std::string update_answer;
  };
  const Case cases[] = {
      {"0.1.8", "\"0.1.8\""}, {"0.2.0-rc.1+b.7", "\"0.2.0-rc.1+b.7\""},
      {"0.1.7", "null"},      {"0.1.7+b.2", "null"},
      {"0.1.7-rc.1", "null"}, {"0.1.6", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    publish(c.version, "MZ");
    const auto update = call("launcher_update");
    EXPECT_TRUE(update.ok);
    EXPECT_EQ(update.json, c.update_answer);
    if (c.update_answer == "null") {
      EXPECT_EQ(call("launcher_install_update").json, UP_TO_DATE);
    }
  }
  {
    std::lock_guard lock(mutex);
    manifest_status = 204;
    manifest.clear();
  }
  EXPECT_EQ(call("launcher_update").json, "null");
  EXPECT_EQ(call("launcher_install_update").json, UP_TO_DATE);
}

// A failed check is never "no update": both commands fail with the facility's words.
TEST_F(SelfUpdateTest, FailedChecksFailBothCommandsInTheFacilitysWords) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string failure;
  };
  const Case cases[] = {
      {"server error", 500, "oops", "the update server answered 500"},
      {"not JSON", 200, "<html>", "the update manifest is not a JSON object"},
      {"an array", 200, "[]", "the update manifest is not a JSON object"},
      {"no version", 200, R"({"platforms":{}})", "the update manifest has no valid version"},
      {"no Windows entry", 200, R"({"version":"0.1.8","platforms":{"linux-x86_64":{}}})",
       "the update manifest has no entry for Windows x86-64"},
      {"no url", 200, R"({"version":"0.1.8","platforms":{"windows-x86_64":{"signature":"x"}}})",
       "the update has no download address"},
      {"no signature", 200, R"({"version":"0.1.8","platforms":{"windows-x86_64":{"url":"x"}}})",
       "the update has no signature"},
      {"plain http download", 200,
       R"({"version":"0.1.8","platforms":{"windows-x86_64":)"
       R"({"url":"http://127.0.0.1:1/update.exe","signature":"x"}}})",
       "the update's download address isn't https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      manifest_status = c.status;
      manifest = c.body;
    }
    for (const char* command : {"launcher_update", "launcher_install_update"}) {
      const auto answer = call(command);
      EXPECT_FALSE(answer.ok) << command;
      EXPECT_EQ(answer.json, base::json_string(c.failure)) << command;
    }
  }
  // The next check that succeeds answers as before.
  publish("0.1.8", "MZ");
  {
    std::lock_guard lock(mutex);
    manifest_status = 200;
  }
  EXPECT_EQ(call("launcher_update").json, "\"0.1.8\"");
  publish("0.1.7", "MZ");
  const auto none = call("launcher_update");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.json, "null");
  expect_nothing_happened();
}

// The check and the download go over https only, every redirect included: a hop to a plain
// address is refused before anything is asked of it.
TEST_F(SelfUpdateTest, ARedirectToPlainHttpIsRefusedBeforeItIsFollowed) {
  test::HttpServer plain;
  std::atomic<int> plain_requests = 0;
  plain.routes().Get(".*", [&](const auto&, auto& res) {
    ++plain_requests;
    std::lock_guard lock(mutex);
    res.set_content(manifest, "application/json");
  });
  plain.start();
  server.routes().Get("/moved/latest.json", [&](const auto&, auto& res) {
    res.set_redirect(plain.url("/launcher/latest.json"), 302);
  });
  server.routes().Get("/moved/update", [&](const auto&, auto& res) {
    res.set_redirect(plain.url("/files/update"), 301);
  });
  // Over https, a redirect is followed as usual.
  server.routes().Get("/moved/https/update", [&](const auto&, auto& res) {
    res.set_redirect(server.url("/files/update"), 302);
  });

  publish("0.1.8", "MZ");
  app->updater_settings_ = settings(server.url("/moved/latest.json"));
  const std::string refused =
      base::json_string("the update server redirected to an address that isn't https");
  EXPECT_EQ(call("launcher_update").json, refused);
  EXPECT_EQ(call("launcher_install_update").json, refused);

  app->updater_settings_ = settings(server.url("/launcher/latest.json"));
  {
    std::lock_guard lock(mutex);
    auto document = Json::parse(manifest);
    document["platforms"]["windows-x86_64"]["url"] = server.url("/moved/update");
    manifest = document.dump();
  }
  EXPECT_EQ(call("launcher_update").json, "\"0.1.8\"");
  EXPECT_EQ(call("launcher_install_update").json,
            base::json_string("the update download redirected to an address that isn't https"));
  EXPECT_EQ(plain_requests, 0);
  expect_nothing_happened();

  {
    std::lock_guard lock(mutex);
    auto document = Json::parse(manifest);
    document["platforms"]["windows-x86_64"]["url"] = server.url("/moved/https/update");
    download = "not an installer";
    document["platforms"]["windows-x86_64"]["signature"] = key.sign(download);
    manifest = document.dump();
  }
  EXPECT_EQ(
      call("launcher_install_update").json,
      base::json_string("the update is not a ZIP archive, a Windows program or an MSI package"));
}

// The manifest is read up to 1 MiB and no further, whether its length is announced or not.
TEST_F(SelfUpdateTest, AManifestPastOneMiBIsRefused) {
  constexpr size_t MiB = 1024 * 1024;
  // A valid manifest of exactly `size` bytes, padded in its notes.
  auto manifest_of = [](size_t size) {
    Json document = {
        {"version", "0.1.8"},
        {"notes", ""},
        {"platforms",
         {{"windows-x86_64", {{"url", "https://127.0.0.1:1/u"}, {"signature", "x"}}}}}};
    const size_t bare = document.dump().size();
    document["notes"] = std::string(size - bare, 'n');
    return document.dump();
  };
  const std::string too_large = base::json_string("the update manifest is larger than 1 MiB");
  {
    std::lock_guard lock(mutex);
    manifest = manifest_of(MiB);
  }
  EXPECT_EQ(call("launcher_update").json, "\"0.1.8\"");
  {
    std::lock_guard lock(mutex);
    manifest = manifest_of(MiB + 1);
  }
  EXPECT_EQ(call("launcher_update").json, too_large);
  EXPECT_EQ(call("launcher_install_update").json, too_large);

  // An endless body with no announced length: the read stops at the bound.
  std::atomic<size_t> sent = 0;
  server.routes().Get("/endless.json", [&](const auto&, auto& res) {
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      static const std::string piece = "[" + std::string(64 * 1024 - 1, ' ');
      sent += piece.size();
      return sent < 64 * MiB && sink.write(piece.data(), piece.size());
    });
  });
  app->updater_settings_ = settings(server.url("/endless.json"));
  EXPECT_EQ(call("launcher_install_update").json, too_large);
  EXPECT_LT(sent, 16 * MiB);
  expect_nothing_happened();
}

// A server that keeps the download alive with a byte now and then, far below a kilobyte in the
// stall limit, ends it as stalled.
TEST_F(SelfUpdateTest, ATricklingDownloadEndsAsStalled) {
  services.limits.download_stall = std::chrono::milliseconds(500);
  server.routes().Get("/files/trickle", [&](const auto&, auto& res) {
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               return sink.write("M", 1);
                             });
  });
  publish("0.1.8", "MZ");
  {
    std::lock_guard lock(mutex);
    auto document = Json::parse(manifest);
    document["platforms"]["windows-x86_64"]["url"] = server.url("/files/trickle");
    manifest = document.dump();
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("launcher_install_update").json, base::json_string("the update download stalled"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  expect_nothing_happened();
}

// A server that takes the connection and then sends nothing ends the check by the stall rule,
// both after the TLS handshake and where it never answers the handshake at all; the page's own
// check then fails instead of waiting for ever.
TEST_F(SelfUpdateTest, ACheckThatGetsNothingEndsAsStalled) {
  services.limits.download_stall = std::chrono::milliseconds(300);
  server.routes().Get("/silent/latest.json", [&](const auto&, auto&) { server.hold(); });
  test::ScriptServer no_handshake(test::Script{});
  const std::string endpoints[] = {
      server.url("/silent/latest.json"),
      "https://127.0.0.1:" + std::to_string(no_handshake.port()) + "/latest.json"};
  for (const auto& endpoint : endpoints) {
    SCOPED_TRACE(endpoint);
    app->updater_settings_ = settings(endpoint);
    const auto start = std::chrono::steady_clock::now();
    for (const char* command : {"launcher_update", "launcher_install_update"}) {
      EXPECT_EQ(call(command).json, base::json_string("the update server stalled")) << command;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  expect_nothing_happened();
}

TEST_F(SelfUpdateTest, AnUnreachableServerFailsTheCheckAndTheInstall) {
  // A port that was free a moment ago, so nothing answers there.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const int port = ntohs(address.sin_port);
  app->updater_settings_ = settings("https://127.0.0.1:" + std::to_string(port) + "/latest.json");
  for (const char* command : {"launcher_update", "launcher_install_update"}) {
    const auto answer = call(command);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.json, "\"could not reach the update server\"") << command;
  }
  expect_nothing_happened();
}

TEST_F(SelfUpdateTest, SettingsThatCantSetUpAnUpdaterFailBothCommands) {
  struct Case {
    Json settings;
    std::string failure;
  };
  const Case cases[] = {
      {settings("http://127.0.0.1:1/launcher/latest.json"), "the updater endpoint must use https"},
      {Json{{"pubkey", "x"}}, "the updater has no endpoint"},
      {Json{{"endpoints", Json::array()}, {"pubkey", "x"}}, "the updater has no endpoint"},
  };
  for (const auto& c : cases) {
    app->updater_settings_ = c.settings;
    for (const char* command : {"launcher_update", "launcher_install_update"}) {
      const auto answer = call(command);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.json, base::json_string(c.failure)) << command;
    }
  }
}

// URL schemes ignore letter case: an endpoint or download address written "HTTPS://" is https.
TEST(UpdaterAddresses, HttpsInAnyLetterCaseIsHttps) {
  const auto set_up = shell::read_updater_settings(Json{
      {"endpoints", Json::array({"HTTPS://zorla.example/launcher/latest.json"})}, {"pubkey", "x"}});
  EXPECT_TRUE(set_up) << set_up.error();
  const struct {
    const char* url;
    bool https;
  } cases[] = {{"HTTPS://zorla.example/u.exe", true},
               {"Https://zorla.example/u.exe", true},
               {"HTTP://zorla.example/u.exe", false},
               {"https:/zorla.example/u.exe", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto found = shell::read_update_manifest(
        Json{{"version", "0.1.8"},
             {"platforms", {{"windows-x86_64", {{"url", c.url}, {"signature", "x"}}}}}}
            .dump(),
        "0.1.7");
    if (c.https) {
      ASSERT_TRUE(found && found->has_value());
      EXPECT_EQ((*found)->url, c.url);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), "the update's download address isn't https");
    }
  }
}

// A page that loads afresh while an update is checked for or downloads (its web process ended,
// or a reload) is told of the update under way instead of checking again beside it, and when that
// attempt fails every page hears so, to offer it again.
TEST_F(SelfUpdateTest, AnAttemptUnderWayIsToldToAFreshPageAndItsFailureToEveryPage) {
  // The first check and the download each wait for the test's word.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool checking = false, check_open = false, downloading = false, download_open = false;
  const auto wait_for = [&](bool& reached, bool& open) {
    std::unique_lock lock(gate_mutex);
    reached = true;
    gate_changed.notify_all();
    gate_changed.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
  };
  const auto reached = [&](bool& flag) {
    std::unique_lock lock(gate_mutex);
    return gate_changed.wait_for(lock, std::chrono::seconds(20), [&] { return flag; });
  };
  const auto open = [&](bool& gate) {
    std::lock_guard lock(gate_mutex);
    gate = true;
    gate_changed.notify_all();
  };
  std::atomic<int> checks = 0;
  server.routes().Get("/counted/latest.json", [&](const auto&, auto& res) {
    if (++checks == 1) wait_for(checking, check_open);
    std::lock_guard lock(mutex);
    res.set_content(manifest, "application/json");
  });
  server.routes().Get("/gated/update", [&](const auto&, auto& res) {
    wait_for(downloading, download_open);
    res.status = 404;
  });
  test::PendingCall install, fresh_page;
  // However the test ends, the server is let go and the calls answered before the fixture goes.
  struct LetGo {
    std::function<void()> open;
    test::PendingCall& a;
    test::PendingCall& b;
    ~LetGo() {
      open();
      a.wait();
      b.wait();
    }
  } let_go{[&] {
             open(check_open);
             open(download_open);
           },
           install, fresh_page};

  publish("0.1.8", "MZ");
  {
    std::lock_guard lock(mutex);
    auto document = Json::parse(manifest);
    document["platforms"]["windows-x86_64"]["url"] = server.url("/gated/update");
    manifest = document.dump();
  }
  app->updater_settings_ = settings(server.url("/counted/latest.json"));
  const auto events = [&] {
    std::vector<Json> out;
    for (const auto& e : app->events()) {
      if (e.name == "self_update") out.push_back(Json::parse(e.payload));
    }
    return out;
  };
  const Json running = {{"version", "0.1.8"}, {"stage", "running"}};
  const Json failed = {{"version", "0.1.8"}, {"stage", "failed"}};

  EXPECT_TRUE(dispatch_command(services, install.make("launcher_install_update", nullptr, app)));
  ASSERT_TRUE(reached(checking));
  // The page's check waits for the attempt's, and makes none of its own.
  EXPECT_TRUE(dispatch_command(services, fresh_page.make("launcher_update", nullptr, app)));
  EXPECT_FALSE(fresh_page.wait(std::chrono::milliseconds(300)));
  EXPECT_EQ(checks, 1);
  open(check_open);
  ASSERT_TRUE(reached(downloading));
  const auto meanwhile = fresh_page.wait();
  ASSERT_TRUE(meanwhile);
  EXPECT_TRUE(meanwhile->ok);
  EXPECT_EQ(meanwhile->json, "\"0.1.8\"");
  // Asked again while the download runs, it answers at once.
  EXPECT_EQ(call("launcher_update").json, "\"0.1.8\"");
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(events(), (std::vector<Json>{running, running}));
  EXPECT_FALSE(install.peek());

  open(download_open);
  const auto answer = install.wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->json, base::json_string("the update download answered 404"));
  EXPECT_EQ(events(), (std::vector<Json>{running, running, failed}));
  // With nothing under way, a check asks the server again and tells no page anything.
  EXPECT_EQ(call("launcher_update").json, "\"0.1.8\"");
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(SelfUpdateTest, DownloadsThatCantBeInstalledLeaveNothingBehind) {
  const test::MinisignKey stranger;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string failure;
  };
  const Case cases[] = {
      {"download refused",
       [&] {
         publish("0.1.8", "MZ");
         std::lock_guard lock(mutex);
         download_status = 404;
       },
       "the update download answered 404"},
      {"signed by another key", [&] { publish("0.1.8", "MZ program", &stranger); },
       "the update failed its signature check"},
      {"signature is no signature",
       [&] {
         publish("0.1.8", "MZ program");
         std::lock_guard lock(mutex);
         auto document = Json::parse(manifest);
         document["platforms"]["windows-x86_64"]["signature"] = "%%";
         manifest = document.dump();
       },
       "the update's signature is unreadable"},
      {"unknown kind", [&] { publish("0.1.8", "#!/bin/sh\necho hi\n"); },
       "the update is not a ZIP archive, a Windows program or an MSI package"},
      {"archive without installer",
       [&] {
         publish("0.1.8", zip_of({{"readme.txt", "hi"}, {"setup.exe.txt", "no"}}));
       },
       "the update archive holds no installer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      download_status = 200;
    }
    c.arrange();
    const auto answer = call("launcher_install_update");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, base::json_string(c.failure));
  }
  expect_nothing_happened();
}

// The road that ends the process runs in a child started without arguments; the installer it
// starts records what it was given.
class InstallUpdateProcessTest : public SelfUpdateTest {
 protected:
  fs::path log = temp.path() / "installer.log";
  fs::path cleanup_mark = temp.path() / "cleanup.mark";

  struct Outcome {
    int exit_code = -1;
    std::string output;
  };

  Outcome run_child(std::vector<std::string> args = {}) {
    const auto child = own.path() / "update_child";
    fs::copy_file(UPDATE_CHILD, child, fs::copy_options::overwrite_existing);
    ::setenv("ZORLA_TEST_UPDATER", app->updater_settings_.dump().c_str(), 1);
    ::setenv("ZORLA_TEST_CA_FILE", TEST_TLS_CERT, 1);
    ::setenv("ZORLA_TEST_TEMP", temp.path().c_str(), 1);
    ::setenv("ZORLA_TEST_CLEANUP_MARK", cleanup_mark.c_str(), 1);
    ::unsetenv("SYSTEMROOT");
    auto starter = platform::system_process_starter(own.path());
    auto result =
        starter->run({.program = child.string(), .args = std::move(args), .capture_output = true});
    EXPECT_TRUE(result);
    if (!result) return {};
    return {result->exit_code, result->out + result->err};
  }

  // What the installer recorded: its working folder, then each argument in brackets.
  std::string installer_record(const std::vector<std::string>& args) {
    std::string out = fs::current_path().string() + "\n";
    for (const auto& a : args) out += "[" + a + "]\n";
    return out;
  }

  // The one folder the update was written to.
  fs::path update_folder() {
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      if (entry.path().filename().string().starts_with("zorla-launcher-update-")) return entry;
    }
    return {};
  }
};

TEST_F(InstallUpdateProcessTest, AProgramIsStartedPassivelyAndTheProcessEndsWithZero) {
  // "MZ" starts a Windows program; here the rest of it is a shell script that records.
  std::string recorder = test::recorder_script(log);
  publish("0.1.8", "MZ=1\n" + recorder.substr(recorder.find('\n') + 1));
  const auto outcome = run_child();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(test::wait_for_file(log), installer_record({"/P", "/UPDATE", "/R", "/ARGS"}));
  EXPECT_TRUE(fs::exists(cleanup_mark));
  EXPECT_TRUE(fs::exists(update_folder() / "setup.exe"));
  // No progress event was sent.
  EXPECT_EQ(outcome.output.find("event"), std::string::npos);
}

TEST_F(InstallUpdateProcessTest, TheFirstInstallerInAnArchiveIsExtractedAndStarted) {
  publish("0.1.8", zip_of({{"notes/readme.txt", "hi"},
                           {"bin/../ZORLA Launcher Setup.EXE", test::recorder_script(log)},
                           {"other.exe", "never started"}}));
  const auto outcome = run_child();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(test::wait_for_file(log), installer_record({"/P", "/UPDATE", "/R", "/ARGS"}));
  // Only the entry's file name is used, inside the update's own folder.
  const auto folder = update_folder();
  EXPECT_TRUE(fs::exists(folder / "ZORLA Launcher Setup.EXE"));
  EXPECT_FALSE(fs::exists(folder / "other.exe"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
}

// A name with a drive ("D:setup.exe" names a file on another drive on Windows) keeps only its
// plain file name, like a name with folders. Names Windows takes for devices are passed over.
TEST_F(InstallUpdateProcessTest, AnEntryNamedWithADriveStaysInTheUpdatesFolder) {
  publish("0.1.8", zip_of({{"..", "x"},
                           {"CON.exe", "x"},
                           {"bin/lpt9.setup.EXE", "x"},
                           {"Aux .exe", "x"},
                           {"com\u00b9.exe", "x"},
                           {"D:setup.exe", test::recorder_script(log)}}));
  const auto outcome = run_child();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(test::wait_for_file(log), installer_record({"/P", "/UPDATE", "/R", "/ARGS"}));
  const auto folder = update_folder();
  EXPECT_TRUE(fs::exists(folder / "setup.exe"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
}

TEST_F(InstallUpdateProcessTest, APackageIsInstalledByMsiexec) {
  own.write("msiexec.exe", test::recorder_script(log), true);
  publish("0.1.8", std::string(MSI_SIGNATURE) + "package");
  const auto outcome = run_child();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto package = update_folder() / "setup.msi";
  EXPECT_EQ(test::wait_for_file(log), installer_record(platform::split_windows_args(
                                          shell::msi_installer_parameters(package.string(), {}))));
  EXPECT_TRUE(fs::exists(cleanup_mark));
}

// The launcher's own arguments go along so the new version starts the way this one did: as
// they were to a program, escaped as one command-line text to msiexec.
TEST_F(InstallUpdateProcessTest, TheLaunchersOwnArgumentsAreHandedOn) {
  const std::vector<std::string> args = {"--flag", "a b", "say \"hi\""};
  std::string recorder = test::recorder_script(log);
  publish("0.1.8", "MZ=1\n" + recorder.substr(recorder.find('\n') + 1));
  EXPECT_EQ(run_child(args).exit_code, 0);
  EXPECT_EQ(test::wait_for_file(log),
            installer_record({"/P", "/UPDATE", "/R", "/ARGS", "--flag", "a b", "say \"hi\""}));

  fs::remove(log);
  fs::remove_all(update_folder());
  own.write("msiexec.exe", test::recorder_script(log), true);
  publish("0.1.8", std::string(MSI_SIGNATURE) + "package");
  EXPECT_EQ(run_child(args).exit_code, 0);
  EXPECT_EQ(test::wait_for_file(log),
            installer_record(platform::split_windows_args(
                shell::msi_installer_parameters((update_folder() / "setup.msi").string(), args))));
}

// One parameter text for the Windows shell, quoted once: msiexec reads a quote inside a quoted
// property value as two.
TEST(InstallerParameters, AreOneTextQuotedOnce) {
  const std::vector<std::string> args = {"--flag", "a b", "say \"hi\""};
  EXPECT_EQ(shell::exe_installer_parameters({}), "/P /UPDATE /R /ARGS");
  EXPECT_EQ(shell::exe_installer_parameters(args),
            R"(/P /UPDATE /R /ARGS --flag "a b" "say \"hi\"")");
  EXPECT_EQ(shell::msi_installer_parameters("C:\\Temp\\J\xc3\xb6rg x\\setup.msi", {}),
            "/i \"C:\\Temp\\J\xc3\xb6rg x\\setup.msi\" /passive /promptrestart "
            "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(shell::msi_installer_parameters("setup.msi", args),
            R"(/i setup.msi /passive /promptrestart AUTOLAUNCHAPP=True )"
            R"(LAUNCHAPPARGS="--flag ""a b"" ""say \""hi\""""")");
}

// A write that fails part way, as on a full disk, ends the call with a sentence and leaves no
// installer and no clean-up behind.
TEST_F(InstallUpdateProcessTest, AnInstallerThatCantBeWrittenLeavesNothingBehind) {
  publish("0.1.8", "MZ" + std::string(64 * 1024, 'x'));
  ::setenv("ZORLA_TEST_FILE_LIMIT", "4096", 1);
  const auto outcome = run_child();
  ::unsetenv("ZORLA_TEST_FILE_LIMIT");
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_NE(outcome.output.find("\"could not write the update's installer: "), std::string::npos)
      << outcome.output;
  EXPECT_TRUE(update_folder().empty()) << update_folder();
  EXPECT_FALSE(fs::exists(cleanup_mark));
}

// An update larger than the memory the launcher can have ends the call with a sentence; the
// process neither crashes nor ends.
TEST_F(InstallUpdateProcessTest, AnUpdateThatDoesntFitInMemoryFailsWithASentence) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
#endif
  constexpr size_t MiB = 1024 * 1024;
  std::atomic<size_t> sent = 0;
  server.routes().Get("/files/huge", [&](const auto&, auto& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&](size_t, httplib::DataSink& sink) {
          static const std::string piece(MiB, 'M');
          sent += piece.size();
          return sent <= 4096 * MiB && sink.write(piece.data(), piece.size());
        });
  });
  publish("0.1.8", "MZ");
  {
    std::lock_guard lock(mutex);
    auto document = Json::parse(manifest);
    document["platforms"]["windows-x86_64"]["url"] = server.url("/files/huge");
    manifest = document.dump();
  }
  ::setenv("ZORLA_TEST_MEMORY_LIMIT", std::to_string(1024 * MiB).c_str(), 1);
  const auto outcome = run_child();
  ::unsetenv("ZORLA_TEST_MEMORY_LIMIT");
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_NE(outcome.output.find("\"there isn't enough memory for the update\""), std::string::npos)
      << outcome.output;
  EXPECT_LT(sent, 4096 * MiB);
  EXPECT_TRUE(update_folder().empty()) << update_folder();
  EXPECT_FALSE(fs::exists(cleanup_mark));
}

TEST_F(InstallUpdateProcessTest, AnInstallerThatWontStartKeepsTheLauncherRunning) {
  publish("0.1.8", std::string(MSI_SIGNATURE) + "package");  // and no msiexec anywhere
  const auto outcome = run_child();
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_NE(outcome.output.find("\"the update's installer didn't start: program not found\""),
            std::string::npos)
      << outcome.output;
  // The clean-up ran before the start was asked for; the installer written for it is gone again.
  EXPECT_TRUE(fs::exists(cleanup_mark));
  EXPECT_TRUE(update_folder().empty());
}

}  // namespace
}  // namespace zorla::commands
