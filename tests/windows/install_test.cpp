// The install command on Windows: the release over a loopback server and WinHTTP, the signature
// through libgcrypt, the installer written below a temp folder with a non-ASCII name and run with
// "/S" as a real child, its exit code and the progress events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "commands/dispatch.hpp"
#include "platform/memory_registry.hpp"
#include "platform/system.hpp"
#include "support.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/support.hpp"

namespace zorla::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;

class WindowsInstallTest : public testing::Test {
 protected:
  test::TempFolder temp;
  fs::path temp_dir = temp.path() / platform::utf8_path("T\xc3\xabmp \xe2\x9c\x93");
  fs::path log = temp.path() / "installer.log";
  test::HttpServer server;
  test::MinisignKey key;
  AppInfo record = APPS[0];
  platform::MemoryRegistry registry;
  std::unique_ptr<platform::ProcessStarter> processes = platform::system_process_starter({});
  Services services{.registry = registry,
                    .processes = *processes,
                    .temp_dir = temp_dir,
                    .apps = std::span<const AppInfo>(&record, 1)};
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  std::string public_key = key.public_key_base64();
  std::string update_url;  // the app record only points at it
  std::string bytes = test::read_file(test::bin_folder() / "installer_standin.exe");
  std::string signature = key.sign(bytes);
  int status = 200;

  void SetUp() override {
    ASSERT_FALSE(bytes.empty());
    fs::create_directories(temp_dir);
    server.routes().Get("/update", [&](const httplib::Request&, httplib::Response& res) {
      const Json document = {
          {"version", "2.4.0"},
          {"platforms",
           {{"windows-x86_64", {{"url", server.url("/setup.exe")}, {"signature", signature}}}}}};
      res.set_content(document.dump(), "application/json");
    });
    server.routes().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(bytes, "application/octet-stream");
    });
    server.start();
    update_url = server.url("/update");
    record.update_url = update_url;
    record.public_key = public_key;
    _wputenv_s(L"ZORLA_TEST_STANDIN_LOG", log.c_str());
    _wputenv_s(L"ZORLA_TEST_STANDIN_EXIT", L"0");
    register_app();
  }

  // The stand-in installer can't write the in-memory registry, so the app's entry is put there
  // as the installer would leave it.
  void register_app() {
    auto& entry = registry
                      .key(platform::RegRoot::current_user,
                           u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")
                      .child(u"Vexil");
    entry.set_string(u"DisplayName", u"TUMBLOX Vexil Terminal");
    entry.set_string(
        u"DisplayIcon",
        base::utf8_to_utf16(platform::utf8_text(test::bin_folder() / "installer_standin.exe")));
  }

  test::Answer install() {
    test::PendingCall pending;
    EXPECT_TRUE(
        dispatch_command(services, pending.make("install", Json{{"id", "vexil-terminal"}}, app)));
    return pending.wait().value_or(test::Answer{false, "no answer"});
  }

  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& event : app->events()) {
      const auto payload = Json::parse(event.payload);
      if (out.empty() || out.back() != payload["stage"]) out.push_back(payload["stage"]);
    }
    return out;
  }
};

TEST_F(WindowsInstallTest, TheInstallerRunsSilentlyFromTheTempFolder) {
  const auto answer = install();
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(answer.json.starts_with(R"({"id":"vexil-terminal",)")) << answer.json;
  const std::string record = test::read_file(log);
  // The installer's command line is its own path, quoted, and "/S".
  EXPECT_TRUE(record.ends_with("vexil-terminal-2.4.0-setup.exe\" /S\n")) << record;
  EXPECT_EQ(stages(), (std::vector<std::string>{"download", "verify", "install", "done"}));
  // The installer was written inside the non-ASCII folder and removed after its run.
  EXPECT_TRUE(fs::is_directory(temp_dir / "zorla-launcher"));
  EXPECT_FALSE(fs::exists(temp_dir / "zorla-launcher" / "vexil-terminal-2.4.0-setup.exe"));
}

TEST_F(WindowsInstallTest, AFolderAtTheInstallersNameGoesBeforeTheDownload) {
  const fs::path file = temp_dir / "zorla-launcher" / "vexil-terminal-2.4.0-setup.exe";
  for (const int download_status : {404, 200}) {
    fs::create_directories(file / "sub");
    { std::ofstream(file / "sub" / "x.txt") << "x"; }
    status = download_status;
    const auto answer = install();
    EXPECT_EQ(answer.ok, download_status == 200) << answer.json;
    EXPECT_FALSE(fs::exists(file)) << download_status;
  }
}

TEST_F(WindowsInstallTest, FailuresGiveTheirSentences) {
  struct Case {
    const wchar_t* exit_code;
    int status;
    bool other_key;
    std::string failure;
    bool ran;
    bool registers = true;
  };
  const Case cases[] = {
      {L"3", 200, false, "The installer stopped (code 3).", true},
      {L"4294967295", 200, false, "The installer stopped (code -1).", true},
      {L"0", 404, false, "The download didn't start. Try again.", false},
      {L"0", 200, true, "The download failed its signature check, so it wasn't installed.", false},
      // An installer that ends well but leaves no entry is no success.
      {L"0", 200, false, "The installer ended, but the app isn't installed.", true, false},
  };
  for (const auto& c : cases) {
    fs::remove(log);
    registry = {};
    if (c.registers) register_app();
    _wputenv_s(L"ZORLA_TEST_STANDIN_EXIT", c.exit_code);
    status = c.status;
    signature = c.other_key ? test::MinisignKey().sign(bytes) : key.sign(bytes);
    const auto answer = install();
    EXPECT_FALSE(answer.ok) << c.failure;
    EXPECT_EQ(answer.json, base::json_string(c.failure));
    EXPECT_EQ(fs::exists(log), c.ran) << c.failure;
  }
}

}  // namespace
}  // namespace zorla::commands
