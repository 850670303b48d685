#include <gtest/gtest.h>

#include <atomic>

#include "base/http_client.hpp"
#include "support/http_server.hpp"

namespace zorla::base {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public testing::Test {
 protected:
  test::HttpServer server;
  std::string seen_agent;
  std::string seen_accept;
  std::atomic<int> loop_hits{0};

  void SetUp() override {
    auto& r = server.routes();
    r.Get("/ok", [&](const httplib::Request& req, httplib::Response& res) {
      seen_agent = req.get_header_value("User-Agent");
      seen_accept = req.get_header_value("Accept");
      res.set_content("hello", "text/plain");
    });
    r.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset < 30000) {
          const std::string piece(10000, 'x');
          sink.write(piece.data(), piece.size());
        } else {
          sink.done();
        }
        return true;
      });
    });
    r.Get("/moved",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok", 302); });
    r.Get("/nowhere", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    r.Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
      ++loop_hits;
      res.set_redirect("/loop", 301);
    });
    r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    r.Get("/silent", [&](const httplib::Request&, httplib::Response&) { server.hold(); });
    r.Get("/head-then-stall", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [&](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write("0123456789", 10);
                                 server.hold();
                                 return false;
                               });
    });
    r.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(std::string(100, 'b').data(), 100);
                                 return false;
                               });
    });
    server.start();
  }

  static HttpClient client(HttpClientSettings settings = {}) {
    auto made = HttpClient::make(settings);
    EXPECT_TRUE(made);
    return std::move(*made);
  }
};

TEST_F(HttpClientTest, WholeBodyWithUserAgentAndHeaders) {
  auto response = client({.user_agent = "Tester/1.0"})
                      .get({.url = server.url("/ok"), .headers = {"Accept: application/json"}});
  ASSERT_TRUE(response) << response.error().detail;
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->head.content_length, 5u);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(seen_agent, "Tester/1.0");
  EXPECT_EQ(seen_accept, "application/json");
}

TEST_F(HttpClientTest, ChunkedBodyStreamsWithoutAnAnnouncedLength) {
  std::optional<HttpHead> head;
  size_t received = 0;
  int calls = 0;
  auto result = client().get(
      {.url = server.url("/chunked")},
      [&](const HttpHead& h) {
        head = h;
        return true;
      },
      [&](std::string_view chunk) {
        ++calls;
        received += chunk.size();
        return true;
      });
  ASSERT_TRUE(result) << result.error().detail;
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_FALSE(head->content_length);
  EXPECT_EQ(received, 30000u);
  EXPECT_GE(calls, 2);
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheBound) {
  auto moved = client().get({.url = server.url("/moved")});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->head.status, 200);
  EXPECT_EQ(moved->body, "hello");

  // A redirect without a place to go is the final answer.
  auto nowhere = client().get({.url = server.url("/nowhere")});
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->head.status, 302);

  auto loop = client({.max_redirects = 3}).get({.url = server.url("/loop")});
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->head.status, 301);
  EXPECT_EQ(loop_hits, 4);
}

TEST_F(HttpClientTest, OnlyASuccessBodyIsRead) {
  auto response = client().get({.url = server.url("/missing")});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->head.status, 404);
  EXPECT_EQ(response->body, "");
}

TEST_F(HttpClientTest, FailuresBeforeTheHeadAreNoHead) {
  std::string closed_port_url;
  {
    test::HttpServer gone;
    gone.start();
    closed_port_url = gone.url("/ok");
  }
  const std::string cases[] = {closed_port_url, "not an address", "ftp://127.0.0.1/x"};
  for (const auto& url : cases) {
    auto response = client().get({.url = url});
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().kind, HttpFailure::no_head) << url;
  }
}

TEST_F(HttpClientTest, TimeLimitsTellTheHeadFromTheBody) {
  struct Case {
    std::string path;
    HttpRequest request;
    HttpFailure kind;
    bool stalled = false;
  };
  const Case cases[] = {
      {"/silent", {.total_limit = 300ms}, HttpFailure::no_head},
      {"/silent", {.stall_limit = 300ms}, HttpFailure::no_head, true},
      {"/head-then-stall", {.total_limit = 300ms}, HttpFailure::body_broken},
      {"/head-then-stall", {.stall_limit = 300ms}, HttpFailure::body_broken, true},
      {"/broken", {}, HttpFailure::body_broken},
  };
  for (auto c : cases) {
    c.request.url = server.url(c.path);
    const auto start = std::chrono::steady_clock::now();
    auto response = client().get(c.request);
    ASSERT_FALSE(response) << c.path;
    EXPECT_EQ(response.error().kind, c.kind) << c.path;
    EXPECT_EQ(response.error().stalled, c.stalled) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.path;
  }
}

TEST_F(HttpClientTest, CallbacksCanSkipOrStopTheBody) {
  int chunks = 0;
  auto skipped = client().get(
      {.url = server.url("/chunked")}, [](const HttpHead&) { return false; },
      [&](std::string_view) {
        ++chunks;
        return true;
      });
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->status, 200);
  EXPECT_EQ(chunks, 0);

  auto stopped = client().get(
      {.url = server.url("/chunked")}, [](const HttpHead&) { return true; },
      [](std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpFailure::stopped);
}

}  // namespace
}  // namespace zorla::base
