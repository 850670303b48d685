#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
  std::atomic<size_t> endless_sent{0};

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
    r.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
        const std::string piece(65536, 'e');
        if (!sink.write(piece.data(), piece.size())) return false;
        endless_sent += piece.size();
        return true;
      });
    });
    // `count` pieces of `size` bytes, one every 20 ms.
    r.Get("/trickle", [](const httplib::Request& req, httplib::Response& res) {
      const size_t size = std::stoul(req.get_param_value("size"));
      const size_t count = std::stoul(req.get_param_value("count"));
      res.set_chunked_content_provider("text/plain",
                                       [size, count](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= size * count) {
                                           sink.done();
                                           return true;
                                         }
                                         std::this_thread::sleep_for(20ms);
                                         return sink.write(std::string(size, 't').data(), size);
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

TEST_F(HttpClientTest, AnHttpsOnlyRequestSendsNothingToAPlainAddress) {
  auto tester = client({.user_agent = "Tester/1.0"});
  auto response = tester.get({.url = server.url("/ok"), .https_only = true});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpFailure::no_head);
  EXPECT_TRUE(response.error().not_https);
  EXPECT_EQ(seen_agent, "");  // the server was never asked
  ASSERT_TRUE(tester.get({.url = server.url("/ok")}));
  EXPECT_EQ(seen_agent, "Tester/1.0");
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

// A host that never answers the connection fails at the connect limit, not at the looser stall
// rule, and is no stall.
TEST_F(HttpClientTest, AConnectionThatNeverOpensEndsAtTheConnectLimit) {
  test::UnansweredPort port;
  const auto start = std::chrono::steady_clock::now();
  auto response = client({.connect_limit = 300ms}).get({.url = port.url("/ok"), .stall_limit = 5s});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpFailure::no_head);
  EXPECT_FALSE(response.error().stalled) << response.error().detail;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(HttpClientTest, AStallIsTooFewBytesWithinTheLimit) {
  struct Case {
    std::string query;
    uint64_t stall_bytes;
    bool stalled;
  };
  const Case cases[] = {
      // A byte every 20 ms is no silence, but far less than 256 bytes in 500 ms.
      {"size=1&count=40", 1, false},
      {"size=1&count=40", 256, true},
      {"size=256&count=40", 256, false},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto response = client().get({.url = server.url("/trickle?" + c.query),
                                  .stall_limit = 500ms,
                                  .stall_bytes = c.stall_bytes});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(!response, c.stalled) << c.query << " " << c.stall_bytes;
    if (c.stalled) {
      EXPECT_EQ(response.error().kind, HttpFailure::body_broken);
      EXPECT_TRUE(response.error().stalled);
      EXPECT_GE(took, 500ms);
      EXPECT_LT(took, 2s);
    }
  }
}

TEST_F(HttpClientTest, BodiesPastTheBoundAreRefused) {
  struct Case {
    std::string path;
    uint64_t max_body;
    bool refused;
  };
  const Case cases[] = {
      {"/ok", 5, false},           {"/ok", 4, true},           // announced
      {"/chunked", 30000, false},  {"/chunked", 29999, true},  // counted as it arrives
      {"/missing", 1, false},  // a body that is not read is no matter
      {"/endless", 1 << 20, true},
  };
  for (const auto& c : cases) {
    endless_sent = 0;
    const auto start = std::chrono::steady_clock::now();
    auto response = client().get({.url = server.url(c.path), .max_body = c.max_body});
    ASSERT_EQ(!response, c.refused) << c.path << " " << c.max_body;
    if (c.refused) {
      EXPECT_EQ(response.error().kind, HttpFailure::too_large) << c.path;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.path;
  }
  // The endless body was cut off near the bound, not read on and thrown away.
  EXPECT_LT(endless_sent, size_t{32} << 20);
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
