// HTTP GET over libcurl (WinHTTP on Windows): one client per operation, TLS checked against the
// system's certificate store, redirects (301, 302, 303, 307 and 308 with a Location) followed up
// to a bound but never from https down to plain http, the answer head and the body as separate
// phases so a caller can tell "no answer" from "answer broke off".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorla::base {

struct HttpClientSettings {
  std::string user_agent{};                    // sent with every request; empty: none
  std::chrono::milliseconds connect_limit{0};  // to establish a connection; 0: the library's own
  int max_redirects = 10;
  // A file of certificates trusted besides the system's store (a loopback server's own); empty:
  // the system's store alone. Only the Linux build, where the demo runs, reads it.
  std::string extra_ca_file{};
};

struct HttpRequest {
  std::string url{};
  std::vector<std::string> headers{};  // extra "Name: value" lines, e.g. "Accept: text/json"
  // From the start of the request until the body has been read whole; 0: none.
  std::chrono::milliseconds total_limit{0};
  // The transfer has stalled when fewer than `stall_bytes` bytes (head and body together)
  // arrived within the last `stall_limit`, counted from the request's start; a limit of 0: never.
  // With the default of one byte the rule is "nothing arrived for that long"; a larger count also
  // ends a server that trickles a few bytes now and then to keep the transfer alive.
  std::chrono::milliseconds stall_limit{0};
  uint64_t stall_bytes = 1;
  // The most body bytes the caller will take; a body announced or arriving longer ends the
  // transfer with `too_large` once the head has been accepted. 0: no bound.
  uint64_t max_body = 0;
  // Every hop, the first and each redirect, must be an https address; a hop that isn't ends the
  // request with `no_head` and `not_https` before anything is sent there.
  bool https_only = false;
};

// Whether `url` names the https scheme; schemes are case-insensitive, so "HTTPS://" counts.
bool is_https_url(std::string_view url);

// The final answer head, after redirects.
struct HttpHead {
  long status = 0;
  // The announced body length, when announced; 0 for a 204 or a 304, which have no body.
  std::optional<uint64_t> content_length{};
};

enum class HttpFailure {
  no_head,      // the request could not be sent or no final head arrived (address, name, connect,
                // TLS, time limit, stall)
  body_broken,  // the head arrived but the body did not arrive whole (closed, time limit, stall)
  stopped,      // the chunk callback asked to stop
  too_large,    // the body is longer than the request's `max_body`
};

struct HttpError {
  HttpFailure kind;
  std::string detail;    // the library's own words, for diagnostics
  bool stalled = false;  // the stall rule ended it: too few bytes within the stall limit
  // A hop of an https-only request was not https, or a redirect led from https to plain http.
  bool not_https = false;
};

struct HttpResponse {
  HttpHead head;
  std::string body;
};

class HttpClient {
 public:
  // Returns false to leave the body unread; the call then succeeds with the head.
  using HeadFn = std::function<bool(const HttpHead& head)>;
  // Returns false to stop the transfer; the call then fails with `stopped`.
  using ChunkFn = std::function<bool(std::string_view chunk)>;

  // A new client, or nothing when the library can't make one.
  static std::optional<HttpClient> make(const HttpClientSettings& settings);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // One GET: `on_head` once with the final head, then `on_chunk` for each piece of the body in
  // order. Exceptions thrown by the callbacks end the transfer and propagate.
  std::expected<HttpHead, HttpError> get(const HttpRequest& request, const HeadFn& on_head,
                                         const ChunkFn& on_chunk);

  // One GET whose body is read whole when the status is 2xx; any other status comes back with
  // an empty body that was never read.
  std::expected<HttpResponse, HttpError> get(const HttpRequest& request);

 private:
  struct Handles;
  HttpClient(std::unique_ptr<Handles> handles, HttpClientSettings settings);
  std::unique_ptr<Handles> handles_;
  HttpClientSettings settings_;
};

}  // namespace zorla::base
