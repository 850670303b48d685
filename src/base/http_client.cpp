// The HTTP client on Linux. libcurl opens each hop's connection (TCP, TLS checked against the
// certificate store, a proxy tunnel where one is set) and this file speaks HTTP/1.1 over it: the
// request line with the shared resolver's target, the head through the shared check, and the
// body's framing. libcurl's own framing refuses a chunk size written with more than 16 digits,
// leading zeros included, which HTTP allows and the other build reads.
#include "base/http_client.hpp"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "base/ascii.hpp"
#include "base/http_head.hpp"
#include "base/http_hop.hpp"
#include "base/request_limits.hpp"

namespace zorla::base {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Large downloads arrive in fewer, bigger pieces: fewer reads and callbacks per byte.
constexpr size_t READ_SIZE = 512 * 1024;
// The longest line that may carry a chunk's size and its extensions: far past any a server
// writes, however many leading zeros, and short of a stream that never ends its line.
constexpr size_t MAX_CHUNK_LINE = 64 * 1024;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

HttpError error(HttpFailure kind, std::string detail, bool stalled = false) {
  return HttpError{kind, std::move(detail), stalled};
}

// How long the next wait may last before the limits are to be looked at again.
int wait_ms(const RequestLimits& limits) {
  const auto at = std::min(limits.due(), Clock::now() + milliseconds(1000));
  const auto left = std::chrono::ceil<milliseconds>(at - Clock::now()).count();
  return static_cast<int>(std::max<int64_t>(left, 1));
}

// The connection of one hop, once libcurl has opened it: bytes out and in, each wait bounded by
// the request's limits.
class Wire {
 public:
  Wire(CURL* easy, curl_socket_t socket, RequestLimits& limits)
      : easy_(easy), socket_(socket), limits_(limits), buffer_(READ_SIZE) {}

  std::optional<HttpError> send(std::string_view data, HttpFailure kind) {
    while (!data.empty()) {
      size_t sent = 0;
      const CURLcode result = curl_easy_send(easy_, data.data(), data.size(), &sent);
      if (result == CURLE_OK) {
        data.remove_prefix(sent);
      } else if (result != CURLE_AGAIN) {
        return error(kind, curl_easy_strerror(result));
      } else if (auto ended = wait(POLLOUT, kind)) {
        return ended;
      }
    }
    return std::nullopt;
  }

  // The bytes received and not yet taken; empty once the peer has closed. Fails when the
  // connection breaks or a limit runs out first.
  std::expected<std::string_view, HttpError> peek(HttpFailure kind) {
    while (begin_ == end_ && !closed_) {
      begin_ = end_ = 0;
      size_t got = 0;
      const CURLcode result = curl_easy_recv(easy_, buffer_.data(), buffer_.size(), &got);
      if (result == CURLE_OK) {
        end_ = got;
        closed_ = got == 0;
        limits_.arrived(got);
      } else if (result != CURLE_AGAIN) {
        return std::unexpected(error(kind, curl_easy_strerror(result)));
      } else if (auto ended = wait(POLLIN, kind)) {
        return std::unexpected(std::move(*ended));
      }
    }
    if (auto ended = limits_.over(kind)) return std::unexpected(std::move(*ended));
    return std::string_view(buffer_.data() + begin_, end_ - begin_);
  }

  void take(size_t count) { begin_ += count; }

  // One line with its end, at most `limit` bytes of it; shorter and without its end when the
  // peer closed first or the limit was reached.
  std::expected<std::string, HttpError> line(size_t limit, HttpFailure kind) {
    std::string out;
    while (out.size() < limit) {
      auto bytes = peek(kind);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      if (bytes->empty()) break;
      const size_t end = std::min(bytes->find('\n'), limit - out.size() - 1) + 1;
      out.append(bytes->substr(0, std::min(end, bytes->size())));
      take(std::min(end, bytes->size()));
      if (out.ends_with('\n')) break;
    }
    return out;
  }

 private:
  std::optional<HttpError> wait(short events, HttpFailure kind) {
    for (;;) {
      if (auto ended = limits_.over(kind)) return ended;
      pollfd ready{socket_, events, 0};
      const int result = ::poll(&ready, 1, wait_ms(limits_));
      if (result > 0) return std::nullopt;
      if (result < 0 && errno != EINTR) return error(kind, "the connection can't be waited for");
    }
  }

  CURL* easy_;
  curl_socket_t socket_;
  RequestLimits& limits_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool closed_ = false;
};

// Hands on the body's bytes, held to the request's bound.
class BodySink {
 public:
  BodySink(const HttpRequest& request, const HttpClient::ChunkFn& on_chunk)
      : max_(request.max_body), on_chunk_(on_chunk) {}

  std::optional<HttpError> deliver(std::string_view bytes) {
    // An unannounced body is cut off as soon as it passes the bound, so it never grows past it.
    if (max_ > 0 && bytes.size() > max_ - count_) {
      return error(HttpFailure::too_large, "body too large");
    }
    count_ += bytes.size();
    if (!on_chunk_(bytes)) return error(HttpFailure::stopped, "stopped");
    return std::nullopt;
  }

 private:
  uint64_t max_;
  uint64_t count_ = 0;
  const HttpClient::ChunkFn& on_chunk_;
};

// Exactly `length` bytes, or everything up to the close when no length is known.
std::optional<HttpError> read_framed(Wire& wire, std::optional<uint64_t> length, BodySink& sink) {
  uint64_t left = length.value_or(0);
  while (!length || left > 0) {
    auto bytes = wire.peek(HttpFailure::body_broken);
    if (!bytes) return std::move(bytes.error());
    if (bytes->empty()) {
      if (!length) return std::nullopt;
      return error(HttpFailure::body_broken, "the body ended early");
    }
    // Bytes past the announced length are no part of the body.
    const std::string_view piece =
        length ? bytes->substr(0, std::min<uint64_t>(left, bytes->size())) : *bytes;
    wire.take(piece.size());
    left -= length ? piece.size() : 0;
    if (auto failed = sink.deliver(piece)) return failed;
  }
  return std::nullopt;
}

bool is_line_end(std::string_view text) {
  return text == "\r\n" || text == "\n";
}

// The size a chunk's line announces: hex digits, as many leading zeros as the server likes, then
// the line's end or the chunk's extensions after a ";". Nothing when it's no size, or past what
// 64 bits hold.
std::optional<uint64_t> chunk_size(std::string_view line) {
  if (!line.ends_with('\n')) return std::nullopt;
  size_t digits = 0;
  uint64_t size = 0;
  while (digits < line.size() && is_ascii_hex(line[digits])) {
    if (size >> 60 != 0) return std::nullopt;
    const char c = line[digits++];
    size = size * 16 + static_cast<uint64_t>(is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  if (digits == 0) return std::nullopt;
  std::string_view rest = line.substr(digits);
  if (is_line_end(rest)) return size;
  while (rest.starts_with(' ') || rest.starts_with('\t')) rest.remove_prefix(1);
  if (!rest.starts_with(';')) return std::nullopt;
  return size;
}

// A chunked body, taken apart (RFC 9112 §7.1); its trailer fields are read and dropped.
std::optional<HttpError> read_chunked(Wire& wire, BodySink& sink) {
  constexpr auto BROKEN = HttpFailure::body_broken;
  for (;;) {
    auto line = wire.line(MAX_CHUNK_LINE, BROKEN);
    if (!line) return std::move(line.error());
    const auto size = chunk_size(*line);
    if (!size) return error(BROKEN, "the chunked body is broken");
    if (*size == 0) break;
    if (auto failed = read_framed(wire, *size, sink)) return failed;
    auto end = wire.line(2, BROKEN);
    if (!end) return std::move(end.error());
    if (!is_line_end(*end)) return error(BROKEN, "the chunked body is broken");
  }
  for (uint64_t trailer = 0;;) {
    auto line = wire.line(MAX_HEAD_BYTES, BROKEN);
    if (!line) return std::move(line.error());
    if (is_line_end(*line)) return std::nullopt;
    trailer += line->size();
    if (!line->ends_with('\n') || trailer > MAX_HEAD_BYTES) {
      return error(BROKEN, "the chunked body's trailer is broken");
    }
  }
}

// The request line and fields of one hop.
std::string request_head(const HttpTarget& target, const HttpClientSettings& settings,
                         const HttpRequest& request) {
  std::string head = "GET " + target.target + " HTTP/1.1\r\nHost: " + target.host;
  if (target.port != (target.secure ? 443 : 80)) head += ":" + std::to_string(target.port);
  head += "\r\n";
  if (!settings.user_agent.empty()) head += "User-Agent: " + settings.user_agent + "\r\n";
  bool accept = false;
  for (const auto& line : request.headers) {
    head += line + "\r\n";
    accept =
        accept || equals_ascii_lower(line.substr(0, std::min<size_t>(line.size(), 7)), "accept:");
  }
  if (!accept) head += "Accept: */*\r\n";
  // One request a connection: the body ends where its framing says, or at the close.
  return head + "Connection: close\r\n\r\n";
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Handles {
  std::unique_ptr<CURL, EasyDeleter> easy;
};

std::optional<HttpClient> HttpClient::make(const HttpClientSettings& settings) {
  global_init();
  auto handles = std::make_unique<Handles>();
  handles->easy.reset(curl_easy_init());
  if (!handles->easy) return std::nullopt;
  CURL* easy = handles->easy.get();
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  // Worker threads must never see a signal from the resolver's time-out.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.extra_ca_file.empty()) {
    // The file replaces the default bundle, so the system's certificate folder is named too.
    set(CURLOPT_CAINFO, settings.extra_ca_file.c_str());
    set(CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  // libcurl opens the connection and hands it over; the request goes through a proxy's tunnel
  // where one is set, so it is the same request either way.
  set(CURLOPT_CONNECT_ONLY, 1L);
  set(CURLOPT_HTTPPROXYTUNNEL, 1L);
  // What goes over the connection is HTTP/1.1, so TLS must offer no other protocol to the server.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (settings.connect_limit.count() > 0) {
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit.count()));
  }
  if (!ok) return std::nullopt;
  return HttpClient(std::move(handles), settings);
}

HttpClient::HttpClient(std::unique_ptr<Handles> handles, HttpClientSettings settings)
    : handles_(std::move(handles)), settings_(std::move(settings)) {}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpHead, HttpError> HttpClient::get(const HttpRequest& request,
                                                   const HeadFn& on_head, const ChunkFn& on_chunk) {
  CURL* easy = handles_->easy.get();
  RequestLimits limits(request);
  auto target = first_hop(request);
  if (!target) return std::unexpected(std::move(target.error()));
  for (int hops_left = settings_.max_redirects;; --hops_left) {
    long timeout_ms = 0;
    if (request.total_limit.count() > 0) {
      // Rounded up, so the library's own clock never ends the request before its limit.
      const auto left =
          std::chrono::ceil<milliseconds>(limits.start() + request.total_limit - Clock::now());
      if (left.count() <= 0) return std::unexpected(error(HttpFailure::no_head, "timed out"));
      timeout_ms = static_cast<long>(left.count());
    }
    // The library itself refuses any other scheme as well, whatever the text above looked like.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    const std::string url = target->url();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);

    // Each hop opens a connection of its own, which the multi handle keeps for the handle while
    // it is in there; cleaning the multi handle up closes it, so no connection outlives its hop.
    const std::unique_ptr<CURLM, MultiDeleter> owner(curl_multi_init());
    CURLM* multi = owner.get();
    if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK) {
      return std::unexpected(error(HttpFailure::no_head, "could not start the transfer"));
    }
    struct Added {
      CURLM* multi;
      CURL* easy;
      ~Added() { curl_multi_remove_handle(multi, easy); }
    } added{multi, easy};

    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        return std::unexpected(error(HttpFailure::no_head, "the transfer failed"));
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
          done = true;
        }
      }
      if (done) break;
      if (auto ended = limits.over(HttpFailure::no_head)) return std::unexpected(*ended);
      curl_multi_poll(multi, nullptr, 0, wait_ms(limits), nullptr);
    }
    if (result != CURLE_OK) {
      return std::unexpected(error(HttpFailure::no_head, curl_easy_strerror(result)));
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD) {
      return std::unexpected(error(HttpFailure::no_head, "no connection"));
    }

    Wire wire(easy, socket, limits);
    if (auto failed = wire.send(request_head(*target, settings_, request), HttpFailure::no_head)) {
      return std::unexpected(std::move(*failed));
    }
    HeadCheck check;
    for (bool ended = false; !ended;) {
      // A line past the head's bound is cut there, and the check refuses it.
      auto line = wire.line(MAX_HEAD_BYTES + 1, HttpFailure::no_head);
      if (!line) return std::unexpected(std::move(line.error()));
      if (!line->ends_with('\n') && line->size() <= MAX_HEAD_BYTES) {
        return std::unexpected(error(HttpFailure::no_head, "the answer ended before its head"));
      }
      if (!check.line(*line)) return std::unexpected(error(HttpFailure::no_head, check.fault()));
      // The blank line that ends a head after its status line.
      ended = is_line_end(*line) && check.status() != 0;
    }

    if (hops_left > 0 && check.leads_on()) {
      target = next_hop(request, *target, check.location());
      if (!target) return std::unexpected(std::move(target.error()));
      continue;
    }
    const HttpHead head{check.status(), check.content_length()};
    if (!on_head(head)) return head;
    // An announced length past the bound is refused before a byte of the body is read.
    if (request.max_body > 0 && head.content_length.value_or(0) > request.max_body) {
      return std::unexpected(error(HttpFailure::too_large, "body too large"));
    }
    BodySink sink(request, on_chunk);
    auto failed = check.chunked() && !head.content_length
                      ? read_chunked(wire, sink)
                      : read_framed(wire, head.content_length, sink);
    if (failed) return std::unexpected(std::move(*failed));
    return head;
  }
}

}  // namespace zorla::base
