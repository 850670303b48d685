#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/http_client.hpp"
#include "base/http_head.hpp"
#include "support/http_server.hpp"
#include "support/script_server.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zorla::base {
namespace {

using namespace std::chrono_literals;

// A timer may end its wait a little before the limit it was given, by its own rounding.
constexpr auto TIMER_ROUNDING = 50ms;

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
      EXPECT_GE(took, 500ms - TIMER_ROUNDING);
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

// Answers that no well-behaved server gives, each from a server that writes exact bytes; both
// builds' clients must end each the same way, within the request's limits.
struct OddAnswer {
  const char* name;
  test::Script script;
  HttpRequest request{};
  std::optional<HttpFailure> kind{};  // none: the request succeeds with body "hello"
  bool stalled = false;
  bool not_https = false;
  std::chrono::milliseconds at_least{0};
  std::chrono::milliseconds within{3000};
  // Set where Wine's WinHTTP hands the client no sign of the fault; why, when it does so.
  const char* wine_hides = nullptr;
  // Where the shared head check refuses the answer: its words, the same on every build.
  const char* fault = nullptr;
  // What a request that succeeds answers.
  long status = 200;
  const char* body = "hello";
};

void PrintTo(const OddAnswer& odd, std::ostream* out) {
  *out << odd.name;
}

const std::string OK_HEAD = "HTTP/1.1 200 OK\r\n";
const std::string CHUNKED = OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n";
constexpr const char* WINE_CHUNKS =
    "Wine's WinHTTP ends a chunked body quietly at a chunk size it can't read and at a close "
    "before the last chunk, and gives the client no way to tell";

constexpr const char* WINE_HEAD =
    "Wine's WinHTTP takes no bound on the head's size (WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE "
    "is a no-op there) and reads a head to its end before the client sees a byte of it";

constexpr const char* NO_FIELD = "the answer's head holds a line that is no field";
constexpr const char* TE_BLANKS = "the answer's transfer coding has blanks around it";

const OddAnswer ODD_ANSWERS[] = {
    {"Plain", {OK_HEAD + "Content-Length: 5\r\n\r\nhello"}},
    {"Chunked", {CHUNKED + "5\r\nhello\r\n0\r\n\r\n"}},
    {"SameLengthTwice", {OK_HEAD + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello"}},
    // A head trickled a byte a second, against the stall rule and the whole-request limit; it
    // would take 40 s, and the margins leave room for a loaded machine.
    {"TrickledHeadStalls",
     {OK_HEAD + "Content-Length: 5\r\n\r\nhello", std::chrono::seconds(1)},
     {.stall_limit = std::chrono::seconds(5), .stall_bytes = 1024},
     HttpFailure::no_head,
     true,
     false,
     std::chrono::seconds(5),
     std::chrono::seconds(10)},
    {"TrickledHeadTimesOut",
     {OK_HEAD + "Content-Length: 5\r\n\r\nhello", std::chrono::seconds(1)},
     {.total_limit = std::chrono::seconds(3)},
     HttpFailure::no_head,
     false,
     false,
     std::chrono::seconds(3),
     std::chrono::seconds(8)},
    {"EndlessHead",
     {OK_HEAD, {}, "X-Filler: " + std::string(100, 'f') + "\r\n"},
     {},
     HttpFailure::no_head,
     false,
     false,
     {},
     std::chrono::seconds(3),
     WINE_HEAD},
    // Where Wine reads the head on regardless, the request's own limit still ends the call.
    {"EndlessHeadWithinTheLimit",
     {OK_HEAD, {}, "X-Filler: " + std::string(100, 'f') + "\r\n"},
     {.total_limit = std::chrono::seconds(2)},
     HttpFailure::no_head,
     false,
     false,
     {},
     std::chrono::seconds(3),
     WINE_HEAD},
    {"StatusNotANumber",
     {"HTTP/1.1 abc\r\nContent-Length: 5\r\n\r\nhello"},
     {},
     HttpFailure::no_head},
    // A field's value is what stands between the blanks around it: ten bytes of a thousand.
    {.name = "LengthWithATrailingBlank",
     .script = {OK_HEAD + "Content-Length: 1000 \r\n\r\n0123456789"},
     .kind = HttpFailure::body_broken},
    {.name = "LengthAfterATab",
     .script = {OK_HEAD + "Content-Length:\t1000\r\n\r\n0123456789"},
     .kind = HttpFailure::body_broken},
    // libcurl refuses this status line itself, in its own words, before the check sees it.
    {.name = "StatusBelow100",
     .script = {"HTTP/1.1 099 Odd\r\nContent-Length: 5\r\n\r\nhello"},
     .kind = HttpFailure::no_head},
    {.name = "StatusAbove599",
     .script = {"HTTP/1.1 600 Odd\r\nContent-Length: 5\r\n\r\nhello"},
     .kind = HttpFailure::no_head,
     .fault = "the answer's status is out of range"},
    // Location is one address: a redirect that gives two is followed to neither, whichever
    // comes first.
    {.name = "TwoLocationsHttpsFirst",
     .script = {"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/x\r\n"
                "Location: http://127.0.0.1:1/x\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = "the redirect gives two addresses"},
    {.name = "TwoLocationsHttpFirst",
     .script = {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\n"
                "Location: https://127.0.0.1:1/x\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = "the redirect gives two addresses"},
    // An https address without a host is no address, not a path on the current host.
    {.name = "RedirectToHttpsWithoutHost",
     .script = {"HTTP/1.1 302 Found\r\nLocation: https:ok\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = "the redirect's address names no host"},
    {"LengthNotANumber", {OK_HEAD + "Content-Length: abc\r\n\r\nhello"}, {}, HttpFailure::no_head},
    {"LengthNegative", {OK_HEAD + "Content-Length: -1\r\n\r\nhello"}, {}, HttpFailure::no_head},
    {"TwoLengths",
     {OK_HEAD + "Content-Length: 5\r\nContent-Length: 2000000\r\n\r\nhello"},
     {},
     HttpFailure::no_head},
    {"RedirectToFtp",
     {"HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\n\r\n"},
     {},
     HttpFailure::no_head},
    {"RedirectToFile",
     {"HTTP/1.1 302 Found\r\nLocation: file:///etc/hosts\r\n\r\n"},
     {},
     HttpFailure::no_head},
    // Every hop of an https-only request is held to https, whatever its scheme.
    {"HttpsOnlyToFtp",
     {},
     {.url = "ftp://127.0.0.1/x", .https_only = true},
     HttpFailure::no_head,
     false,
     true},
    {"HttpsOnlyToFile",
     {},
     {.url = "file:///etc/hosts", .https_only = true},
     HttpFailure::no_head,
     false,
     true},
    {"ChunkSizeGarbage",
     {CHUNKED + "5\r\nhello\r\nzz\r\nabc\r\n0\r\n\r\n"},
     {},
     HttpFailure::body_broken,
     false,
     false,
     {},
     std::chrono::seconds(3),
     WINE_CHUNKS},
    {"ChunkSizeTwentyDigits",
     {CHUNKED + "5\r\nhello\r\n10000000000000000000\r\nabc\r\n0\r\n\r\n"},
     {},
     HttpFailure::body_broken,
     false,
     false,
     {},
     std::chrono::seconds(3),
     WINE_CHUNKS},
    {"ChunkSizeNegative",
     {CHUNKED + "5\r\nhello\r\n-3\r\nabc\r\n0\r\n\r\n"},
     {},
     HttpFailure::body_broken,
     false,
     false,
     {},
     std::chrono::seconds(3),
     WINE_CHUNKS},
    {"ChunkShorterThanAnnounced",
     {CHUNKED + "5\r\nhello\r\n10\r\nabc"},
     {},
     HttpFailure::body_broken,
     false,
     false,
     {},
     std::chrono::seconds(3),
     WINE_CHUNKS},
    {"NoLastChunk",
     {CHUNKED + "5\r\nhello\r\n"},
     {},
     HttpFailure::body_broken,
     false,
     false,
     {},
     std::chrono::seconds(3),
     WINE_CHUNKS},
    // A length past the largest signed 64-bit number is no length, whatever follows it.
    {.name = "LengthPast63Bits",
     .script = {OK_HEAD + "Content-Length: 9223372036854775808\r\n\r\nhello"},
     .kind = HttpFailure::no_head,
     .fault = "the answer's length is too large"},
    {.name = "LengthOf64BitsAllOnes",
     .script = {OK_HEAD + "Content-Length: 18446744073709551615\r\n\r\nhello"},
     .kind = HttpFailure::no_head,
     .fault = "the answer's length is too large"},
    // Bytes past the announced length are no part of the body, on a kept or a closed connection.
    {.name = "MoreBytesThanTheLength", .script = {OK_HEAD + "Content-Length: 5\r\n\r\nhelloEXTRA"}},
    {.name = "MoreBytesThanTheLengthKeptAlive",
     .script = {OK_HEAD + "Connection: keep-alive\r\nContent-Length: 5\r\n\r\nhelloEXTRA"}},
    // Chunks and a length together are a message that two readers frame two ways.
    {.name = "ChunkedWithALength",
     .script = {OK_HEAD + "Transfer-Encoding: chunked\r\nContent-Length: 1000\r\n\r\n64\r\n" +
                std::string(100, 'c') + "\r\n0\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = "the answer gives both a length and chunks"},
    {.name = "LengthThenChunked",
     .script = {OK_HEAD + "Content-Length: 2000000\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n"
                          "hello\r\n0\r\n\r\n"},
     .request = {.max_body = 1 << 20},
     .kind = HttpFailure::no_head,
     .fault = "the answer gives both a length and chunks"},
    {.name = "GzipThenChunked",
     .script = {OK_HEAD + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = "the answer's transfer coding is not chunked"},
    {.name = "ChunkedTwice",
     .script = {OK_HEAD + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nhello\r\n0\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = "the answer's transfer coding is not chunked"},
    // An interim head is never the answer, and WinHTTP can't read past one to the final head, so
    // neither build does.
    {.name = "EarlyHintsThenOk",
     .script = {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + OK_HEAD +
                "Content-Length: 5\r\n\r\nhello"},
     .kind = HttpFailure::no_head,
     .fault = "the answer's status is interim"},
    {.name = "EarlyHintsOnly",
     .script = {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = "the answer's status is interim"},
    {.name = "EndlessEarlyHints",
     .script = {"", {}, "HTTP/1.1 103 Early Hints\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = "the answer's status is interim"},
    {.name = "EarlyHintsThenRedirect",
     .script = {"HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 302 Found\r\n"
                "Location: http://127.0.0.1:1/x\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = "the answer's status is interim"},
    // WinHTTP refuses this one itself, in its own words.
    {.name = "ContinueThenOk",
     .script = {"HTTP/1.1 100 Continue\r\n\r\n" + OK_HEAD + "Content-Length: 5\r\n\r\nhello"},
     .kind = HttpFailure::no_head},
    // No Content and Not Modified have no body, whatever length they name.
    {.name = "NoContentWithALength",
     .script = {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello"},
     .status = 204,
     .body = ""},
    {.name = "NotModifiedWithALength",
     .script = {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nhello"},
     .status = 304,
     .body = ""},
    // A head line that is no "name: value" line is refused, not read past.
    {.name = "FoldedLine",
     .script = {OK_HEAD + "X-A: 1\r\n  folded\r\nContent-Length: 5\r\n\r\nhello"},
     .kind = HttpFailure::no_head,
     .fault = NO_FIELD},
    {.name = "BlankInAName",
     .script = {OK_HEAD + "X Bad: 1\r\nContent-Length: 5\r\n\r\nhello"},
     .kind = HttpFailure::no_head,
     .fault = NO_FIELD},
    // libcurl refuses this line itself, in its own words.
    {.name = "LineWithoutAColon",
     .script = {OK_HEAD + "X-Bad\r\nContent-Length: 5\r\n\r\nhello"},
     .kind = HttpFailure::no_head},
    {.name = "BlankBeforeTheColon",
     .script = {OK_HEAD + "Content-Length : 5\r\n\r\nhello"},
     .kind = HttpFailure::no_head,
     .fault = NO_FIELD},
    {.name = "NulInTheHead",
     .script = {OK_HEAD + std::string("X-A: 1\0\r\nContent-Length: 5\r\n\r\nhello", 35)},
     .kind = HttpFailure::no_head},
    {.name = "HeadCutAfterTheStatusLine", .script = {OK_HEAD}, .kind = HttpFailure::no_head},
    // RFC 9112 puts no bound on a chunk size's leading zeros, only on its value.
    {.name = "ChunkSizesZeroPadded",
     .script = {CHUNKED + std::string(20, '0') + "5\r\nhello\r\n" + std::string(20, '0') +
                "0\r\n\r\n"}},
    {.name = "ChunkWithAnExtension", .script = {CHUNKED + "5;x=1\r\nhello\r\n0\r\n\r\n"}},
    {.name = "ChunkedWithATrailer",
     .script = {CHUNKED + "2\r\nhe\r\n3\r\nllo\r\n0\r\nX-Sum: 1\r\n\r\n"}},
    // A size line that never ends is no size, however many zeros it holds.
    {.name = "ChunkSizeEndlessZeros",
     .script = {CHUNKED, {}, std::string(4096, '0')},
     .kind = HttpFailure::body_broken,
     .wine_hides = WINE_CHUNKS},
    // Wine's WinHTTP hands on the chunks' framing as the body where a tab or a trailing blank
    // stands around "chunked", so every build refuses those.
    {.name = "ChunkedAfterNoBlank",
     .script = {OK_HEAD + "Transfer-Encoding:chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}},
    {.name = "ChunkedAfterTwoBlanks",
     .script = {OK_HEAD + "Transfer-Encoding:  chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}},
    {.name = "ChunkedAfterATab",
     .script = {OK_HEAD + "Transfer-Encoding:\tchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = TE_BLANKS},
    {.name = "ChunkedBeforeABlank",
     .script = {OK_HEAD + "Transfer-Encoding: chunked \r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = TE_BLANKS},
    {.name = "ChunkedBeforeATab",
     .script = {OK_HEAD + "Transfer-Encoding: chunked\t\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
     .kind = HttpFailure::no_head,
     .fault = TE_BLANKS},
    {.name = "ChunkedUpperCase",
     .script = {OK_HEAD + "Transfer-Encoding: CHUNKED\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}},
    // The blank before the reason is part of the status line. WinHTTP refuses a line without
    // it itself, in its own words; the shared check refuses it on every other build.
    {.name = "StatusWithoutAReason",
     .script = {"HTTP/1.1 200\r\nContent-Length: 5\r\n\r\nhello"},
     .kind = HttpFailure::no_head},
    {.name = "StatusWithAnEmptyReason",
     .script = {"HTTP/1.1 200 \r\nContent-Length: 5\r\n\r\nhello"}},
    {.name = "ChunkSizePast32Bits",
     .script = {CHUNKED + "100000005\r\nhello\r\n0\r\n\r\n"},
     .kind = HttpFailure::body_broken,
     .wine_hides = "Wine's WinHTTP wraps a chunk size at 32 bits and reads the chunk as that "
                   "much shorter, and the client can't tell"},
};

bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

class OddAnswerTest : public testing::TestWithParam<OddAnswer> {};

TEST_P(OddAnswerTest, EndsAsOnEveryBuild) {
  const OddAnswer& odd = GetParam();
  test::ScriptServer server(odd.script);
  HttpRequest request = odd.request;
  if (request.url.empty()) request.url = server.url("/");
  auto client = HttpClient::make({});
  ASSERT_TRUE(client);
  const auto start = std::chrono::steady_clock::now();
  auto response = client->get(request);
  const auto took = std::chrono::steady_clock::now() - start;
  if (odd.wine_hides && under_wine()) {
    // The request's own limits still end the call, though not what WinHTTP does behind it.
    if (odd.request.total_limit.count() > 0 || odd.request.stall_limit.count() > 0) {
      EXPECT_LT(took, odd.within);
    }
    GTEST_SKIP() << odd.wine_hides << "; here it took " << took / std::chrono::milliseconds(1)
                 << " ms and " << server.sent() << " bytes, and "
                 << (response ? "succeeded" : response.error().detail);
  }
  EXPECT_GE(took, odd.at_least - TIMER_ROUNDING);
  EXPECT_LT(took, odd.within);
  // However long the head, the client took no more than a bounded part of it.
  EXPECT_LT(server.sent(), uint64_t{16} << 20);
  if (!odd.kind) {
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->head.status, odd.status);
    EXPECT_EQ(response->body, odd.body);
    return;
  }
  ASSERT_FALSE(response) << "status " << response->head.status << ", body " << response->body;
  EXPECT_EQ(response.error().kind, *odd.kind) << response.error().detail;
  EXPECT_EQ(response.error().stalled, odd.stalled) << response.error().detail;
  EXPECT_EQ(response.error().not_https, odd.not_https) << response.error().detail;
  if (odd.fault) {
    EXPECT_EQ(response.error().detail, odd.fault);
  }
}

// A redirect from "/d/s" and the request it leads to, the same on both builds. A Location that
// is no usable address is refused, whatever a library would make of it; a 3xx that is no
// redirect is the answer.
struct Redirect {
  std::string name;
  std::string location;  // "{port}": the port of a second server
  // What the next request asks for; "": nothing, the 3xx is the answer; none: the redirect is
  // refused.
  std::optional<std::string> asked;
  int status = 302;
  const char* wine_hides = nullptr;
};

void PrintTo(const Redirect& redirect, std::ostream* out) {
  *out << redirect.name;
}

const std::string LONG_PATH = "/" + std::string(1500, 'l');

// The bytes RFC 3986 doesn't allow raw in a path or a query, each in both, escaped once.
std::vector<Redirect> unsafe_characters() {
  std::vector<Redirect> rows;
  for (const char c : std::string_view("\"<>[\\]^`{|}")) {
    constexpr char HEX[] = "0123456789ABCDEF";
    const std::string code = {HEX[(c >> 4) & 0xF], HEX[c & 0xF]};
    rows.push_back({"Path" + code, std::string("/e/a") + c + "b", "/e/a%" + code + "b"});
    rows.push_back({"Query" + code, std::string("/e?a") + c + "b", "/e?a%" + code + "b"});
  }
  return rows;
}

std::vector<Redirect> redirects() {
  std::vector<Redirect> rows = {
      {"Relative", "t?u", "/d/t?u"},
      {"QueryOnly", "?q=1", "/d/s?q=1"},
      {"FragmentOnly", "#frag", "/d/s"},
      {"DotSegments", "../x/./y/../z", "/x/z"},
      {"AbsolutePathWithAFragment", "/a?b#c", "/a?b"},
      {"NetworkPath", "//127.0.0.1:{port}/n?x#f", "/n?x"},
      {"Absolute", "http://127.0.0.1:{port}/a/../b", "/b"},
      {"AbsoluteUpperCaseScheme", "HTTP://127.0.0.1:{port}/a", "/a"},
      {"NonAscii", "/\xC3\xA9t\xC3\xA9", "/%C3%A9t%C3%A9"},
      {"AlreadyEncoded", "/%C3%A9", "/%C3%A9"},
      {"StrayPercent", "/a%zz?b%4", "/a%25zz?b%254"},
      {"Blank", "/a b?c d", "/a%20b?c%20d"},
      {"Tab", "/a\tb", std::nullopt},
      {"EmptyPathWithAQuery", "http://127.0.0.1:{port}?q=1", "/?q=1"},
      {"EmptyPathWithAParentQuery", "http://127.0.0.1:{port}?../b", "/?../b"},
      {"EmptyPath", "http://127.0.0.1:{port}", "/"},
      {"EmptyQuery", "/a?", "/a?"},
      // A user name or password is no part of an http address.
      {"UserAndPassword", "http://user:pw@127.0.0.1:{port}/u", std::nullopt},
      {"UserOnly", "http://user@127.0.0.1:{port}/u", std::nullopt},
      // IPv4 written other than as four decimal numbers.
      {"HostAsOneNumber", "http://2130706433:{port}/n", std::nullopt},
      {"HostShort", "http://127.1:{port}/n", std::nullopt},
      {"HostHex", "http://0x7f.0.0.1:{port}/n", std::nullopt},
      {"HostPadded", "http://127.000.000.001:{port}/n", std::nullopt},
      {"HostOctal", "http://0177.0.0.1:{port}/n", std::nullopt},
      {"HostIpv6", "http://[::1]:{port}/n", std::nullopt},
      {"HostIpv4InIpv6", "http://[::ffff:127.0.0.1]:{port}/n", std::nullopt},
      // Ports that aren't 1 to 5 digits from 1 to 65535.
      {"PortEndsInADot", "http://127.0.0.1:{port}./n", std::nullopt},
      {"PortEmpty", "http://127.0.0.1:/n", std::nullopt},
      {"PortZero", "http://127.0.0.1:0/n", std::nullopt},
      {"PortPast65535", "http://127.0.0.1:65536/n", std::nullopt},
      {"PortSixDigits", "http://127.0.0.1:100000/n", std::nullopt},
      {"PortWithALetter", "http://127.0.0.1:{port}x/n", std::nullopt},
      {"Long", LONG_PATH, LONG_PATH, 302,
       "Wine's WinHTTP cuts a Location past 1449 characters and hands on the cut address as the "
       "whole one"},
  };
  // Only these five lead on; every other 3xx, with a Location or not, is the answer.
  for (const int status : {300, 301, 302, 303, 304, 305, 306, 307, 308, 399}) {
    const bool leads_on =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    rows.push_back({"Status" + std::to_string(status), "/t", leads_on ? "/t" : "", status});
  }
  for (auto& row : unsafe_characters()) rows.push_back(std::move(row));
  return rows;
}

// A body past what a signed 32-bit count holds arrives whole: an installer may be that large.
TEST(LargeBody, PastTwoGiBArrivesWhole) {
  if (under_wine()) {
    GTEST_SKIP() << "Wine's WinHTTP counts a body in a signed 32-bit number and fails it after "
                    "2^31 - 1 bytes";
  }
  constexpr uint64_t SIZE = (uint64_t{1} << 31) + 1;
  test::ScriptServer server({OK_HEAD + "Content-Length: " + std::to_string(SIZE) + "\r\n\r\n",
                             {},
                             std::string(4096, 'b'),
                             SIZE},
                            60s);
  auto client = HttpClient::make({});
  ASSERT_TRUE(client);
  uint64_t received = 0;
  std::optional<uint64_t> announced;
  auto head = client->get(
      {.url = server.url("/"), .total_limit = 60s},
      [&](const HttpHead& h) {
        announced = h.content_length;
        return true;
      },
      [&](std::string_view chunk) {
        received += chunk.size();
        return true;
      });
  ASSERT_TRUE(head) << head.error().detail;
  EXPECT_EQ(announced, SIZE);
  EXPECT_EQ(received, SIZE);
}

class RedirectTest : public testing::TestWithParam<Redirect> {};

TEST_P(RedirectTest, EveryBuildAsksForTheSameAddress) {
  const Redirect& redirect = GetParam();
  test::ScriptServer other({OK_HEAD + "Content-Length: 5\r\n\r\nhello"});
  std::string location = redirect.location;
  if (const size_t at = location.find("{port}"); at != std::string::npos) {
    location.replace(at, 6, std::to_string(other.port()));
  }
  test::ScriptServer first({"HTTP/1.1 " + std::to_string(redirect.status) +
                            " Moved\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"});
  auto client = HttpClient::make({.max_redirects = 1});
  ASSERT_TRUE(client);
  auto response = client->get({.url = first.url("/d/s"), .total_limit = 5s});
  std::vector<std::string> asked = first.targets();
  for (auto& target : other.targets()) asked.push_back(std::move(target));
  if (redirect.wine_hides && under_wine()) {
    GTEST_SKIP() << redirect.wine_hides << "; here it asked for "
                 << (asked.size() > 1 ? asked[1].size() : 0) << " characters";
  }
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], "/d/s");
  if (!redirect.asked) {
    ASSERT_FALSE(response) << "status " << response->head.status;
    EXPECT_EQ(response.error().kind, HttpFailure::no_head);
    EXPECT_EQ(response.error().detail, UNUSABLE_REDIRECT);
    EXPECT_EQ(asked.size(), 1u);
    return;
  }
  ASSERT_TRUE(response) << response.error().detail;
  if (redirect.asked->empty()) {
    EXPECT_EQ(response->head.status, redirect.status);
    EXPECT_EQ(asked.size(), 1u) << asked.back();
    return;
  }
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], *redirect.asked);
}

// The first request's own address is held to the same rules as a Location.
TEST(FirstRequest, EveryBuildAsksForTheSameAddress) {
  test::ScriptServer server({OK_HEAD + "Content-Length: 5\r\n\r\nhello"});
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    const char* asked;  // none: refused before anything is sent
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "?q=1", "/?q=1"},
      {"http://127.0.0.1:" + port, "/"},
      {"http://127.0.0.1:" + port + "/e/a\\b?c|d", "/e/a%5Cb?c%7Cd"},
      {"http://127.0.0.1:" + port + "/a/./b/../c#f", "/a/c"},
      {"http://user:pw@127.0.0.1:" + port + "/", nullptr},
      {"http://127.1:" + port + "/", nullptr},
      {"http://127.0.0.1:" + port + "./", nullptr},
      {"http://[::1]:" + port + "/", nullptr},
  };
  auto client = HttpClient::make({});
  ASSERT_TRUE(client);
  size_t seen = 0;
  for (const auto& c : cases) {
    auto response = client->get({.url = c.url, .total_limit = 5s});
    const auto asked = server.targets();
    if (!c.asked) {
      ASSERT_FALSE(response) << c.url;
      EXPECT_EQ(response.error().kind, HttpFailure::no_head) << c.url;
      EXPECT_EQ(response.error().detail, UNUSABLE_ADDRESS) << c.url;
      EXPECT_EQ(asked.size(), seen) << c.url;
      continue;
    }
    ASSERT_TRUE(response) << c.url << ": " << response.error().detail;
    ASSERT_EQ(asked.size(), ++seen) << c.url;
    EXPECT_EQ(asked.back(), c.asked) << c.url;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RedirectTest, testing::ValuesIn(redirects()),
                         [](const testing::TestParamInfo<Redirect>& info) {
                           return info.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(Table, OddAnswerTest, testing::ValuesIn(ODD_ANSWERS),
                         [](const testing::TestParamInfo<OddAnswer>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zorla::base
