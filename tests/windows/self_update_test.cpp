// The launcher's own update on Windows, over https through WinHTTP and the system's certificate
// store: a host-side loopback server (tls_server.sh, kept running by the Windows test step)
// serves what the test writes, and for the test's length Wine trusts its certificate, added to
// the root stores. The install runs in a child process of its own (it ends that process), which
// opens the installer through the shell; a recording stand-in takes the installer's place. An MSI
// package isn't covered here: msiexec is found under SYSTEMROOT, and a child given a stand-in
// system folder can't start programs through Wine's shell at all.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/http_client.hpp"
#include "base/json.hpp"
#include "commands/dispatch.hpp"
#include "platform/memory_registry.hpp"
#include "platform/system.hpp"
#include "support.hpp"
#include "support/minisign_signer.hpp"
#include "support/script_server.hpp"
#include "support/support.hpp"

#include <wincrypt.h>

namespace zorla::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;

// The host's folders, as Wine's Z: drive shows them.
fs::path host_path(std::string_view posix) {
  return fs::path("Z:" + std::string(posix));
}

// The test certificate in the root stores, removed again at the end. Wine's chain engine trusted
// it only when both the current user's and the machine's stores held it.
class TrustedCertificate {
 public:
  explicit TrustedCertificate(const fs::path& pem) {
    const std::string text = test::read_file(pem);
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      return;
    }
    der_.resize(size);
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                              CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr, nullptr)) {
      return;
    }
    added_ = true;
    for (const DWORD where : LOCATIONS) {
      const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, where, L"Root");
      added_ = added_ && store &&
               CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
      if (store) CertCloseStore(store, 0);
    }
  }
  ~TrustedCertificate() {
    const PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                                static_cast<DWORD>(der_.size()));
    if (!context) return;
    for (const DWORD where : LOCATIONS) {
      const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, where, L"Root");
      if (!store) continue;
      if (const PCCERT_CONTEXT found = CertFindCertificateInStore(
              store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, context, nullptr)) {
        CertDeleteCertificateFromStore(found);
      }
      CertCloseStore(store, 0);
    }
    CertFreeCertificateContext(context);
  }
  TrustedCertificate(const TrustedCertificate&) = delete;
  TrustedCertificate& operator=(const TrustedCertificate&) = delete;
  bool added() const { return added_; }

 private:
  static constexpr DWORD LOCATIONS[] = {CERT_SYSTEM_STORE_CURRENT_USER,
                                        CERT_SYSTEM_STORE_LOCAL_MACHINE};
  std::vector<BYTE> der_;
  bool added_ = false;
};

// A ZIP archive holding `bytes` stored (not packed) under `name`.
std::string stored_zip(const std::string& name, const std::string& bytes) {
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  auto le = [](std::string& out, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  const auto size = static_cast<uint32_t>(bytes.size());
  const auto name_size = static_cast<uint32_t>(name.size());
  std::string out;
  le(out, 0x04034b50, 4);
  le(out, 20, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 2);
  le(out, crc, 4), le(out, size, 4), le(out, size, 4), le(out, name_size, 2), le(out, 0, 2);
  out += name + bytes;
  const auto directory = static_cast<uint32_t>(out.size());
  le(out, 0x02014b50, 4);
  le(out, 20, 2), le(out, 20, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 2);
  le(out, crc, 4), le(out, size, 4), le(out, size, 4), le(out, name_size, 2);
  le(out, 0, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 4), le(out, 0, 4);
  out += name;
  const auto directory_size = static_cast<uint32_t>(out.size()) - directory;
  le(out, 0x06054b50, 4);
  le(out, 0, 2), le(out, 0, 2), le(out, 1, 2), le(out, 1, 2);
  le(out, directory_size, 4), le(out, directory, 4), le(out, 0, 2);
  return out;
}

class WindowsSelfUpdateTest : public testing::Test {
 protected:
  TrustedCertificate trust{host_path(UPDATE_TLS_CERT)};
  fs::path served = host_path(UPDATE_SERVER_FOLDER) / "www";
  std::string port = test::read_file(host_path(UPDATE_SERVER_FOLDER) / "port");
  test::TempFolder temp;
  fs::path log = temp.path() / "installer.log";
  test::MinisignKey key;
  std::string installer = test::read_file(test::bin_folder() / "installer_standin.exe");

  void SetUp() override {
    ASSERT_TRUE(trust.added());
    ASSERT_FALSE(port.empty()) << "the https server isn't running (tools/test-steps/windows.sh "
                                  "keeps one running beside the tests)";
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
    // The facility's texts leave the client's own words out; this request shows them when the
    // server can't be reached or isn't trusted.
    auto client = base::HttpClient::make({.connect_limit = std::chrono::seconds(10)});
    ASSERT_TRUE(client);
    const auto probe = client->get(
        {.url = url("ready"), .total_limit = std::chrono::seconds(20), .https_only = true});
    ASSERT_TRUE(probe) << url("ready") << ": " << probe.error().detail;
    ASSERT_EQ(probe->body, "ready");
    ASSERT_FALSE(installer.empty());
    _wputenv_s(L"ZORLA_TEST_STANDIN_LOG", log.c_str());
    _wputenv_s(L"ZORLA_TEST_STANDIN_EXIT", L"0");
  }

  std::string url(std::string_view file) const {
    return "https://127.0.0.1:" + port + "/" + std::string(file);
  }

  // The server sends a file as it is, so each holds its whole response.
  void put(const std::string& file, const std::string& body) const {
    std::ofstream(served / file, std::ios::binary)
        << "HTTP/1.0 200 OK\r\nContent-Length: " << body.size() << "\r\nConnection: close\r\n\r\n"
        << body;
  }

  // A redirect to `location` as `file`.
  void put_redirect(const std::string& file, const std::string& location) const {
    std::ofstream(served / file, std::ios::binary)
        << "HTTP/1.0 302 Found\r\nLocation: " << location
        << "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }

  // Serves `bytes` as `file`, announced as version `version`, signed by `signer`.
  Json serve(const std::string& file, const std::string& bytes, std::string_view version,
             const test::MinisignKey& signer) {
    put(file, bytes);
    const Json manifest = {
        {"version", version},
        {"platforms",
         {{"windows-x86_64", {{"url", url(file)}, {"signature", signer.sign(bytes)}}}}}};
    put("latest.json", manifest.dump());
    return {{"endpoints", {url("latest.json")}}, {"pubkey", key.public_key_base64()}};
  }

  // The answer of `command` (launcher_update unless told), in this process.
  test::Answer check(const Json& settings, std::string command = "launcher_update",
                     NetLimits limits = {}) {
    platform::MemoryRegistry registry;
    auto processes = platform::system_process_starter({});
    Services services{
        .registry = registry, .processes = *processes, .temp_dir = temp.path(), .limits = limits};
    auto app = std::make_shared<test::RecordingApp>();
    app->updater_settings_ = settings;
    test::PendingCall pending;
    dispatch_command(services, pending.make(std::move(command), nullptr, app));
    return pending.wait().value_or(test::Answer{false, "no answer"});
  }

  struct ChildEnd {
    DWORD code = 99;
    std::string output;
  };

  // launcher_install_update in the update child; its exit code and what it printed.
  ChildEnd install(const Json& settings) {
    const std::string text = settings.dump();  // ASCII: addresses and base64
    _wputenv_s(L"ZORLA_TEST_UPDATER", std::wstring(text.begin(), text.end()).c_str());
    _wputenv_s(L"ZORLA_TEST_TEMP", temp.path().c_str());
    _wputenv_s(L"ZORLA_TEST_CLEANUP_MARK", (temp.path() / "cleanup").c_str());
    const fs::path output = temp.path() / "child.out";
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    const HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + (test::bin_folder() / "update_child.exe").wstring() + L"\"";
    ChildEnd end;
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
      if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &end.code);
      } else {
        TerminateProcess(process.hProcess, 98);
      }
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    end.output = test::read_file(output);
    return end;
  }

  // The stand-in's command line once it has run (it is started without being waited for).
  std::string installer_command_line() const {
    const std::string text = test::wait_for_file(log).value_or("");
    const auto first = text.find('\n');
    if (first == std::string::npos) return {};
    return text.substr(first + 1, text.find('\n', first + 1) - first - 1);
  }

  // The folder the facility made for this update below the temp folder, and its one file.
  fs::path update_file() const {
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      if (entry.is_directory() &&
          entry.path().filename().string().starts_with("zorla-launcher-update-")) {
        for (const auto& file : fs::directory_iterator(entry.path())) return file.path();
      }
    }
    return {};
  }
};

TEST_F(WindowsSelfUpdateTest, TheCheckOffersOnlyANewerVersion) {
  const auto settings = serve("setup.exe", installer, "99.0.0", key);
  EXPECT_EQ(check(settings).json, "\"99.0.0\"");
  serve("setup.exe", installer, "0.0.1", key);
  EXPECT_EQ(check(settings).json, "null");
}

// A port that takes the connection and never answers the TLS handshake ends the check by the
// stall rule, as WinHTTP's own waits would not.
TEST_F(WindowsSelfUpdateTest, ACheckThatGetsNothingEndsAsStalled) {
  test::ScriptServer silent(test::Script{});
  const Json settings = {
      {"endpoints", {"https://127.0.0.1:" + std::to_string(silent.port()) + "/latest.json"}},
      {"pubkey", key.public_key_base64()}};
  const NetLimits limits{.download_stall = std::chrono::milliseconds(500)};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check(settings, "launcher_update", limits).json, "\"the update server stalled\"");
  EXPECT_EQ(check(settings, "launcher_install_update", limits).json,
            "\"the update server stalled\"");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(WindowsSelfUpdateTest, AnUpdateSignedByAnotherKeyIsRefusedAndNothingStarts) {
  const test::MinisignKey stranger;
  const auto end = install(serve("setup.exe", installer, "99.0.0", stranger));
  EXPECT_EQ(end.code, 3u);
  EXPECT_NE(end.output.find("the update failed its signature check"), std::string::npos)
      << end.output;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(update_file().empty());
}

TEST_F(WindowsSelfUpdateTest, AProgramIsOpenedWithItsSwitches) {
  const auto end = install(serve("setup.exe", installer, "99.0.0", key));
  ASSERT_EQ(end.code, 0u) << end.output;
  const auto file = update_file();
  ASSERT_EQ(file.filename(), "setup.exe");
  const auto line = installer_command_line();
  EXPECT_NE(line.find(test::utf8(file)), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" /P /UPDATE /R /ARGS")) << line;
}

TEST_F(WindowsSelfUpdateTest, TheInstallerInAnArchiveIsExtractedAndOpened) {
  const auto end =
      install(serve("update.zip", stored_zip("bin/Setup Tool.exe", installer), "99.0.0", key));
  ASSERT_EQ(end.code, 0u) << end.output;
  const auto file = update_file();
  ASSERT_EQ(file.filename(), "Setup Tool.exe");
  const auto line = installer_command_line();
  EXPECT_NE(line.find(test::utf8(file)), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" /P /UPDATE /R /ARGS")) << line;
}

// No client follows a redirect from https down to plain http, and each says so in its own words:
// the release lookup and the install download as their sentences, the self-update as its text.
TEST_F(WindowsSelfUpdateTest, NoClientFollowsARedirectFromHttpsToHttp) {
  test::ScriptServer plain({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"});
  put_redirect("to-plain", plain.url("/x"));

  auto client = base::HttpClient::make({.connect_limit = std::chrono::seconds(10)});
  ASSERT_TRUE(client);
  const auto direct =
      client->get({.url = url("to-plain"), .total_limit = std::chrono::seconds(20)});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, base::HttpFailure::no_head);
  EXPECT_TRUE(direct.error().not_https) << direct.error().detail;

  // The release document comes over plain http (the first request may), naming an https download
  // that redirects down to http.
  const test::MinisignKey signer;
  const std::string public_key = signer.public_key_base64();
  const Json document = {
      {"version", "2.4.0"},
      {"platforms",
       {{"windows-x86_64", {{"url", url("to-plain")}, {"signature", signer.sign("x")}}}}}};
  const std::string body = document.dump();
  test::ScriptServer release(
      {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body});
  const std::string release_url = release.url("/release");
  AppInfo record = APPS[0];
  record.update_url = release_url;
  record.public_key = public_key;
  platform::MemoryRegistry registry;
  auto processes = platform::system_process_starter({});
  Services services{.registry = registry,
                    .processes = *processes,
                    .temp_dir = temp.path(),
                    .apps = std::span<const AppInfo>(&record, 1)};
  auto app = std::make_shared<test::RecordingApp>();
  test::PendingCall pending;
  dispatch_command(services, pending.make("install", Json{{"id", std::string(record.id)}}, app));
  EXPECT_EQ(pending.wait().value_or(test::Answer{false, "no answer"}).json,
            base::json_string("The download didn't start. Try again."));

  const Json settings = {{"endpoints", {url("to-plain")}}, {"pubkey", key.public_key_base64()}};
  EXPECT_EQ(check(settings, "launcher_install_update").json,
            base::json_string("the update server redirected to an address that isn't https"));
  put("latest.json",
      Json{{"version", "99.0.0"},
           {"platforms",
            {{"windows-x86_64", {{"url", url("to-plain")}, {"signature", key.sign("x")}}}}}}
          .dump());
  const auto end =
      install({{"endpoints", {url("latest.json")}}, {"pubkey", key.public_key_base64()}});
  EXPECT_NE(end.output.find("the update download redirected to an address that isn't https"),
            std::string::npos)
      << end.output;
  EXPECT_TRUE(plain.targets().empty());
}

}  // namespace
}  // namespace zorla::commands
