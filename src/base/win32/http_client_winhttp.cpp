// The HTTP client on Windows, over WinHTTP in its blocking form. TLS is checked against the
// system's certificate store by WinHTTP itself. Each wait is bounded by a receive time-out set
// before it, so the stall and total limits need no second thread.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which they need.
#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "base/http_client.hpp"
#include "base/stall_watch.hpp"
#include "base/utf8.hpp"

namespace zorla::base {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Large downloads arrive in fewer, bigger pieces: fewer reads and callbacks per byte.
constexpr DWORD READ_SIZE = 512 * 1024;

struct InternetClose {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetClose>;

std::wstring wide(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

HttpError error(HttpFailure kind, std::string detail, bool stalled = false) {
  return HttpError{kind, std::move(detail), stalled};
}

std::string system_words(DWORD code) {
  return "WinHTTP error " + std::to_string(code);
}

// A wait that ran out of time. Wine reports the socket's own code where Windows has WinHTTP's.
bool is_time_out(DWORD code) {
  return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
}

// One header of the answer as text; empty when it is absent.
std::wstring header(HINTERNET request, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

std::optional<uint64_t> number(std::wstring_view text) {
  const std::string digits = narrow(text);
  uint64_t value = 0;
  const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (failed != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return value;
}

// `reference` (absolute or relative) resolved against `base`; empty when it won't combine.
std::wstring resolve(const std::wstring& base, const std::wstring& reference) {
  std::wstring combined(4096, L'\0');
  DWORD size = static_cast<DWORD>(combined.size());
  if (FAILED(UrlCombineW(base.c_str(), reference.c_str(), combined.data(), &size, 0))) return {};
  combined.resize(size);
  return combined;
}

// The parts of an http or https URL that WinHTTP wants apart.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

std::optional<Target> crack(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  Target target;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr)
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.host.empty()) return std::nullopt;
  if (target.path.empty()) target.path = L"/";
  return target;
}

// The clock of one request: its total deadline and its stall rule.
class Limits {
 public:
  explicit Limits(const HttpRequest& request)
      : request_(request),
        start_(Clock::now()),
        watch_(request.stall_bytes, request.stall_limit, start_) {}

  void arrived(size_t bytes) { watch_.arrived(bytes); }

  bool past_deadline() const {
    return request_.total_limit.count() > 0 && Clock::now() >= start_ + request_.total_limit;
  }

  // Bytes that keep coming, but too few, never let a wait time out; they are caught here.
  std::optional<HttpError> over(HttpFailure kind) const {
    if (past_deadline()) return error(kind, "timed out");
    if (watch_.enabled() && Clock::now() >= watch_.deadline()) {
      return error(kind, "nothing arrived in time", true);
    }
    return std::nullopt;
  }

  // How long the next wait may last: until the deadline or until the transfer counts as
  // stalled, whichever comes first; 0 for no bound. Remembers which of the two it was, since a
  // time-out may come a little early.
  milliseconds next_wait() {
    const auto now = Clock::now();
    const auto until = [&](Clock::time_point end) {
      return std::max(std::chrono::ceil<milliseconds>(end - now), milliseconds(1));
    };
    milliseconds wait{0};
    if (request_.total_limit.count() > 0) wait = until(start_ + request_.total_limit);
    wait_end_ = start_ + request_.total_limit;
    deadline_bound_ = wait.count() > 0;
    if (watch_.enabled()) {
      const milliseconds stall = until(watch_.deadline());
      if (wait.count() == 0 || stall < wait) {
        wait = stall;
        deadline_bound_ = false;
        wait_end_ = watch_.deadline();
      }
    }
    return wait;
  }

  // The last wait timed out: at the deadline, or by the stall rule. Wine's time-outs may come a
  // little before their moment; the transfer ends no sooner than its rule says.
  HttpError timed_out(HttpFailure kind) const {
    std::this_thread::sleep_until(wait_end_);
    if (deadline_bound_) return error(kind, "timed out");
    return error(kind, "nothing arrived in time", true);
  }

 private:
  const HttpRequest& request_;
  Clock::time_point start_;
  StallWatch watch_;
  bool deadline_bound_ = false;
  Clock::time_point wait_end_{};
};

// Bounds the next blocking call on `request`; WinHTTP reads 0 as "no bound". True when the
// connect limit, not the deadline or the stall rule, bounds connecting.
bool bound_wait(HINTERNET request, Limits& limits, DWORD connect_limit) {
  const DWORD wait = static_cast<DWORD>(limits.next_wait().count());
  const bool connect_bound = connect_limit != 0 && (wait == 0 || connect_limit < wait);
  const DWORD connect = connect_bound ? connect_limit : wait;
  WinHttpSetTimeouts(request, static_cast<int>(connect), static_cast<int>(connect),
                     static_cast<int>(wait), static_cast<int>(wait));
  DWORD response = wait;
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof(response));
  return connect_bound;
}

}  // namespace

struct HttpClient::Handles {
  Internet session;
};

std::optional<HttpClient> HttpClient::make(const HttpClientSettings& settings) {
  auto handles = std::make_unique<Handles>();
  const std::wstring agent = wide(settings.user_agent);
  const wchar_t* agent_text = agent.empty() ? nullptr : agent.c_str();
  handles->session.reset(WinHttpOpen(agent_text, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  // Systems before 8.1 don't know the automatic proxy; the configured one serves there.
  if (!handles->session) {
    handles->session.reset(WinHttpOpen(agent_text, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!handles->session) return std::nullopt;
  // Redirects are followed here, hop by hop, so that only the final answer's head counts as
  // "the head arrived".
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(handles->session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never,
                        sizeof(never))) {
    return std::nullopt;
  }
  return HttpClient(std::move(handles), settings);
}

HttpClient::HttpClient(std::unique_ptr<Handles> handles, HttpClientSettings settings)
    : handles_(std::move(handles)), settings_(std::move(settings)) {}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpHead, HttpError> HttpClient::get(const HttpRequest& request,
                                                   const HeadFn& on_head, const ChunkFn& on_chunk) {
  Limits limits(request);
  const DWORD connect_limit =
      static_cast<DWORD>(std::max<int64_t>(settings_.connect_limit.count(), 0));
  std::wstring headers;
  for (const auto& line : request.headers) headers += wide(line) + L"\r\n";

  std::wstring url = wide(request.url);
  for (int hops_left = settings_.max_redirects;; --hops_left) {
    if (limits.past_deadline()) return std::unexpected(error(HttpFailure::no_head, "timed out"));
    const auto target = crack(url);
    if (!target) return std::unexpected(error(HttpFailure::no_head, "not an http or https URL"));
    if (request.https_only && !target->secure) {
      return std::unexpected(HttpError{HttpFailure::no_head, "not an https address", false, true});
    }
    const Internet connection(
        WinHttpConnect(handles_->session.get(), target->host.c_str(), target->port, 0));
    if (!connection) {
      return std::unexpected(error(HttpFailure::no_head, system_words(GetLastError())));
    }
    const Internet request_handle(WinHttpOpenRequest(
        connection.get(), L"GET", target->path.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, target->secure ? WINHTTP_FLAG_SECURE : 0));
    HINTERNET handle = request_handle.get();
    if (!handle) return std::unexpected(error(HttpFailure::no_head, system_words(GetLastError())));
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));

    const bool connect_bound = bound_wait(handle, limits, connect_limit);
    const bool sent = WinHttpSendRequest(
        handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
        static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    if (!sent || !WinHttpReceiveResponse(handle, nullptr)) {
      const DWORD code = GetLastError();
      if (is_time_out(code)) {
        // A connection that didn't open within the connect limit fails now, like a refused one:
        // neither the deadline nor the stall rule has run out.
        if (!sent && connect_bound) {
          return std::unexpected(error(HttpFailure::no_head, "timed out"));
        }
        return std::unexpected(limits.timed_out(HttpFailure::no_head));
      }
      return std::unexpected(error(HttpFailure::no_head, system_words(code)));
    }
    limits.arrived(header(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF).size());
    if (auto late = limits.over(HttpFailure::no_head)) return std::unexpected(std::move(*late));

    HttpHead head;
    head.status = static_cast<long>(number(header(handle, WINHTTP_QUERY_STATUS_CODE)).value_or(0));
    if (head.status >= 300 && head.status < 400 && hops_left > 0) {
      const std::wstring location = header(handle, WINHTTP_QUERY_LOCATION);
      if (!location.empty()) {
        std::wstring next = resolve(url, location);
        if (!next.empty()) {
          url = std::move(next);
          continue;
        }
      }
    }
    const std::wstring length = header(handle, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty()) head.content_length = number(length);
    if (!on_head(head)) return head;
    // An announced length past the bound is refused before a byte of the body is read.
    if (request.max_body > 0 && head.content_length.value_or(0) > request.max_body) {
      return std::unexpected(error(HttpFailure::too_large, "body too large"));
    }

    std::string buffer(READ_SIZE, '\0');
    uint64_t received = 0;
    for (;;) {
      bound_wait(handle, limits, connect_limit);
      // Waits for the next bytes, then takes what is there, so each piece is handed on as it
      // arrives rather than once the buffer is full.
      DWORD available = 0;
      DWORD read = 0;
      if (!WinHttpQueryDataAvailable(handle, &available) ||
          (available > 0 &&
           !WinHttpReadData(handle, buffer.data(), std::min(available, READ_SIZE), &read))) {
        const DWORD code = GetLastError();
        if (is_time_out(code)) {
          return std::unexpected(limits.timed_out(HttpFailure::body_broken));
        }
        return std::unexpected(error(HttpFailure::body_broken, system_words(code)));
      }
      if (read == 0) break;
      limits.arrived(read);
      // An unannounced body is cut off as soon as it passes the bound, so it never grows past it.
      if (request.max_body > 0 && read > request.max_body - received) {
        return std::unexpected(error(HttpFailure::too_large, "body too large"));
      }
      received += read;
      if (!on_chunk(std::string_view(buffer.data(), read))) {
        return std::unexpected(error(HttpFailure::stopped, "stopped"));
      }
      if (auto late = limits.over(HttpFailure::body_broken)) {
        return std::unexpected(std::move(*late));
      }
    }
    // A connection closed before the announced length has not delivered the body.
    if (head.content_length && received < *head.content_length) {
      return std::unexpected(error(HttpFailure::body_broken, "the body ended early"));
    }
    return head;
  }
}

}  // namespace zorla::base
