/*
 * Drives fetch_release against a loopback HTTP server whose routes play a good endpoint, a silent
 * one, one that stalls or breaks mid-body, and one that never ends. The update route records the
 * request target and User-Agent, then answers with whatever status and body the fixture holds.
 * fetch sets those under the mutex, because the handler runs on the server's thread, and then
 * calls fetch_release. point_at, and the last test, change app.update_url so the same call aims at
 * another route. Assertions compare the exact failure sentences and, for the slow routes, elapsed
 * time and bytes sent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "commands/release.hpp"
#include "support/http_server.hpp"

namespace zorla::commands {
namespace {

using namespace std::chrono_literals;

// A release endpoint on loopback whose answer each case sets.
class FetchReleaseTest : public testing::Test {
 protected:
  test::HttpServer server;
  std::mutex mutex;
  int status = 200;
  std::string body;
  std::string seen_target;
  std::string seen_agent;
  std::string update_url;
  AppInfo app{};
  // A short request limit keeps the stalled cases quick. The endless test raises it to show that
  // the size bound, not the clock, ends the read.
  NetLimits limits{.release_request = 400ms};
  // This is atomic because the chunk callback adds to it on the server's thread while the test
  // reads it.
  std::atomic<size_t> endless_sent{0};

  void SetUp() override {
    auto& r = server.routes();
    r.Get("/update", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      seen_target = req.target;
      seen_agent = req.get_header_value("User-Agent");
      res.status = status;
      if (!body.empty()) res.set_content(body, "application/json");
    });
    r.Get("/silent", [&](const httplib::Request&, httplib::Response&) { server.hold(); });
    r.Get("/head-then-stall", [&](const httplib::Request&, httplib::Response& res) {
      // Declares a 100-byte body but sends only 11 bytes before holding, so the headers arrive and
      // then the body stalls.
      res.set_content_provider(100, "application/json",
                               [&](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write("{\"version\":", 11);
                                 server.hold();
                                 return false;
                               });
    });
    r.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      // Sends 11 of the declared 100 bytes, and returning false ends the response early, so the
      // client sees a cut body instead of a stall.
      res.set_content_provider(100, "application/json",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write("{\"version\":", 11);
                                 return false;
                               });
    });
    r.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/json", [&](size_t offset, httplib::DataSink& sink) {
            // The first chunk opens a JSON array and every later chunk is 65,536 spaces, so the
            // body never closes. Bytes are counted only after a write succeeds.
            const std::string piece = offset == 0 ? "[" : std::string(65536, ' ');
            if (!sink.write(piece.data(), piece.size())) return false;
            endless_sent += piece.size();
            return true;
          });
    });
    server.start();
    // Every test starts aimed at the recording route.
    point_at("/update");
  }

  void point_at(std::string_view path) {
    update_url = server.url(path);
    app.update_url = update_url;
  }

  std::expected<ReleaseInfo, std::string> fetch(int answer_status, std::string answer_body) {
    {
      std::lock_guard lock(mutex);
      status = answer_status;
      body = std::move(answer_body);
    }
    return fetch_release(app, limits);
  }
};

constexpr std::string_view NO_RELEASE = "No Windows release has been published yet.";
constexpr std::string_view UNEXPECTED = "The download server sent something unexpected.";

TEST_F(FetchReleaseTest, ReadsTheDocumentWithTheConstantQuery) {
  auto release =
      fetch(200, R"({"version":"2.4.0","notes":"Faster charts.\nFixes.","pub_date":"2024-05-01",
    "platforms":{"windows-x86_64":{"url":"https://cdn.example/setup.exe","signature":"c2ln"},
                 "linux-x86_64":{"url":"https://cdn.example/other"}},"extra":[1]})");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "2.4.0");
  EXPECT_EQ(release->notes, "Faster charts.\nFixes.");
  EXPECT_EQ(release->date, "2024-05-01");
  EXPECT_EQ(release->url, "https://cdn.example/setup.exe");
  EXPECT_EQ(release->signature, "c2ln");
  std::lock_guard lock(mutex);
  // The target is the route path plus a fixed query. Counted from the question mark, that query is
  // 56 bytes, which the next check ties to RELEASE_QUERY.
  EXPECT_EQ(seen_target, "/update?target=windows-x86_64&arch=x86_64&current_version=0.0.0");
  EXPECT_EQ(RELEASE_QUERY.size(), 56u);
  EXPECT_EQ(seen_agent, "ZORLA-Launcher/0.1.7");
}

const std::string DOCUMENT = R"({"platforms":{"windows-x86_64":{"url":"https://cdn.example/s"}}})";

// The document, padded with white space to `size` bytes.
std::string padded(uint64_t size) {
  // size must be at least DOCUMENT's length, or the unsigned subtraction wraps around. Padding
  // with spaces keeps the JSON valid, so only the byte count decides the outcome.
  return DOCUMENT + std::string(size - DOCUMENT.size(), ' ');
}

TEST_F(FetchReleaseTest, DocumentsAndStatusesGiveTheirSentences) {
  struct Case {
    int status;
    std::string body;
    std::string failure;
  };
  // Unparseable bodies, including a 204 with no body, give the unexpected-content sentence. Valid
  // JSON without a non-empty string url for the Windows platform gives the no-release sentence.
  // Statuses 302, 404 and 500 are reported by number, even with a good body, and one byte past
  // MAX_RELEASE_DOCUMENT already fails.
  const Case cases[] = {
      {204, "", std::string(UNEXPECTED)},
      {200, "<html>busy</html>", std::string(UNEXPECTED)},
      {200, "[1,2]", std::string(NO_RELEASE)},
      {200, "5", std::string(NO_RELEASE)},
      {200, "null", std::string(NO_RELEASE)},
      {200, R"({"version":"1"})", std::string(NO_RELEASE)},
      {200, R"({"platforms":{}})", std::string(NO_RELEASE)},
      {200, R"({"platforms":{"windows-x86_64":"x"}})", std::string(NO_RELEASE)},
      {200, R"({"platforms":{"windows-x86_64":{"url":""}}})", std::string(NO_RELEASE)},
      {200, R"({"platforms":{"windows-x86_64":{"url":5}}})", std::string(NO_RELEASE)},
      {500, R"({"platforms":{"windows-x86_64":{"url":"u"}}})", "The download server answered 500."},
      {302, "", "The download server answered 302."},
      {404, "", "The download server answered 404."},
      // JSON text has no byte-order mark, whatever the reader would let pass.
      {200, "\xEF\xBB\xBF" + DOCUMENT, std::string(UNEXPECTED)},
      {200, padded(MAX_RELEASE_DOCUMENT + 1), std::string(UNEXPECTED)},
  };
  for (const auto& c : cases) {
    auto release = fetch(c.status, c.body);
    ASSERT_FALSE(release) << c.body;
    EXPECT_EQ(release.error(), c.failure) << c.status << " " << c.body;
  }
}

TEST_F(FetchReleaseTest, ADocumentUpToTheBoundIsRead) {
  auto release = fetch(200, padded(MAX_RELEASE_DOCUMENT));
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->url, "https://cdn.example/s");
}

// With a 3 s limit and a check that the call ends under 2 s, only the size bound can stop the
// read. Fewer than 32 << 20 = 33,554,432 bytes may have been sent.
TEST_F(FetchReleaseTest, AnEndlessDocumentIsCutOffAtTheBound) {
  // Time enough to read far more than the bound if nothing stopped it.
  limits.release_request = 3s;
  point_at("/endless");
  const auto start = std::chrono::steady_clock::now();
  auto release = fetch_release(app, limits);
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(), UNEXPECTED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_LT(endless_sent, size_t{32} << 20);
}

TEST_F(FetchReleaseTest, OddFieldsAreEmptyButNoFailure) {
  // A number for version and null for date become empty strings, and the invalid 0xFF byte is
  // replaced. A url of one space is not trimmed and still counts as present.
  auto release = fetch(200,
                       "{\"version\":2.4,\"notes\":\"bad \xff byte\",\"pub_date\":null,"
                       "\"platforms\":{\"windows-x86_64\":{\"url\":\" \"}}}");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "");
  EXPECT_EQ(release->notes, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(release->date, "");
  EXPECT_EQ(release->url, " ");
  EXPECT_EQ(release->signature, "");
}

TEST_F(FetchReleaseTest, UnreachableAndStalledServers) {
  std::string closed;
  {
    // This server is started and then destroyed at the end of the block, which leaves a URL whose
    // port no longer accepts connections.
    test::HttpServer gone;
    gone.start();
    closed = gone.url("/update");
  }
  struct Case {
    std::string url;
    std::string failure;
  };
  // A refused connection, an unparseable URL and a route that never answers all read as
  // unreachable. A body that stalls or is cut after the headers reads as stopped answering.
  const Case cases[] = {
      {closed, "Can't reach the download server. Check your connection."},
      {"::not a url::", "Can't reach the download server. Check your connection."},
      {server.url("/silent"), "Can't reach the download server. Check your connection."},
      {server.url("/head-then-stall"), "The download server stopped answering."},
      {server.url("/broken"), "The download server stopped answering."},
  };
  for (const auto& c : cases) {
    // The query is appended to whatever the record holds.
    update_url = c.url;
    app.update_url = update_url;
    const auto start = std::chrono::steady_clock::now();
    auto release = fetch_release(app, limits);
    ASSERT_FALSE(release) << c.url;
    EXPECT_EQ(release.error(), c.failure) << c.url;
    // With the 400 ms request limit, each case must end well inside 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.url;
  }
}

}  // namespace
}  // namespace zorla::commands
