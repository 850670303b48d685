// No network step of the commands follows a redirect from https down to plain http: the release
// lookup and the install download each end with their own sentence, and the plain server is never
// asked. A redirect that stays on https is followed as before.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "commands/dispatch.hpp"
#include "commands/release.hpp"
#include "platform/memory_registry.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/support.hpp"

namespace zorla::commands {
namespace {

using base::Json;

class HttpsRedirectTest : public testing::Test {
 protected:
  test::TempDir temp;
  test::HttpServer tls{TEST_TLS_CERT, TEST_TLS_KEY};
  test::HttpServer plain;
  std::atomic<int> plain_asked{0};
  test::MinisignKey key;
  std::string public_key = key.public_key_base64();
  std::string signature = key.sign("another file");
  AppInfo record = APPS[0];
  platform::MemoryRegistry registry;
  test::RecordingStarter processes{temp.path()};
  Services services{.registry = registry,
                    .processes = processes,
                    .temp_dir = temp.path(),
                    .apps = std::span<const AppInfo>(&record, 1)};
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  std::string update_url;
  std::mutex mutex;
  std::string download_url;  // what the release document names

  void SetUp() override {
    services.trusted_ca_file = TEST_TLS_CERT;
    plain.routes().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++plain_asked;
      res.set_content("{}", "application/json");
    });
    plain.start();
    // "/to-plain/x" leads to "/x" on the plain server, "/to-tls/x" to "/x" on this one.
    tls.routes().Get("/to-plain/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(plain.url("/" + req.matches[1].str()), 302);
    });
    tls.routes().Get("/to-tls/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(tls.url("/" + req.matches[1].str()), 302);
    });
    tls.routes().Get("/release", [&](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      const Json document = {
          {"version", "2.4.0"},
          {"platforms", {{"windows-x86_64", {{"url", download_url}, {"signature", signature}}}}}};
      res.set_content(document.dump(), "application/json");
    });
    tls.routes().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content("not signed", "application/octet-stream");
    });
    tls.start();
    record.public_key = public_key;
  }

  void point(std::string release, std::string download) {
    std::lock_guard lock(mutex);
    update_url = std::move(release);
    record.update_url = update_url;
    download_url = std::move(download);
  }

  test::Answer install() {
    test::PendingCall pending;
    EXPECT_TRUE(dispatch_command(
        services, pending.make("install", Json{{"id", std::string(record.id)}}, app)));
    return pending.wait().value_or(test::Answer{false, "no answer"});
  }
};

TEST_F(HttpsRedirectTest, NoStepFollowsARedirectDownToHttp) {
  struct Case {
    const char* name;
    std::string release;
    std::string download;
    std::string answer;
  };
  const Case cases[] = {
      {"release lookup", tls.url("/to-plain/release"), tls.url("/setup.exe"),
       "Can't reach the download server. Check your connection."},
      {"install download", tls.url("/release"), tls.url("/to-plain/setup.exe"),
       "The download didn't start. Try again."},
      // Redirects that stay on https reach the download, whose signature then fails.
      {"https to https", tls.url("/to-tls/release"), tls.url("/to-tls/setup.exe"),
       "The download failed its signature check, so it wasn't installed."},
  };
  for (const auto& c : cases) {
    point(c.release, c.download);
    const auto answer = install();
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.json, base::json_string(c.answer)) << c.name;
    EXPECT_EQ(plain_asked, 0) << c.name;
  }
  // The lookup on its own gives its sentence too.
  point(tls.url("/to-plain/release"), tls.url("/setup.exe"));
  EXPECT_EQ(fetch_release(record, {}, TEST_TLS_CERT).error(),
            "Can't reach the download server. Check your connection.");
  EXPECT_EQ(plain_asked, 0);
}

}  // namespace
}  // namespace zorla::commands
