// The HTTP client on Windows, over WinHTTP in its asynchronous form, so that the request's own
// limits end each wait however the bytes trickle in. TLS is checked against the system's
// certificate store by WinHTTP itself.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/http_client.hpp"
#include "base/http_head.hpp"
#include "base/http_hop.hpp"
#include "base/request_limits.hpp"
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

// The bytes of a head that WinHTTP hands on as text: it widens each byte to one unit, by the
// code page of the system (Latin-1 under Wine), so a UTF-8 Location comes back as its bytes and
// is encoded once, not twice.
std::string head_bytes(std::wstring_view text) {
  std::string bytes;
  for (const wchar_t& unit : text) {
    if (unit <= 0xFF) {
      bytes += static_cast<char>(unit);
      continue;
    }
    char byte[8];
    const int size = WideCharToMultiByte(CP_ACP, 0, &unit, 1, byte, sizeof(byte), nullptr, nullptr);
    bytes.append(byte, static_cast<size_t>(std::max(size, 0)));
  }
  return bytes;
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

// How long WinHTTP's own next wait may last: until the deadline or until the transfer counts as
// stalled, whichever comes first; 0 for no bound.
milliseconds next_wait(const RequestLimits& limits) {
  const auto at = limits.due();
  if (at == Clock::time_point::max()) return milliseconds(0);
  return std::max(std::chrono::ceil<milliseconds>(at - Clock::now()), milliseconds(1));
}

// WinHTTP's own wait timed out. Wine's time-outs may come a little before their moment; the
// transfer ends no sooner than its rule says.
HttpError timed_out(const RequestLimits& limits, HttpFailure kind) {
  if (limits.due() != Clock::time_point::max()) std::this_thread::sleep_until(limits.due());
  if (auto ended = limits.over(kind)) return std::move(*ended);
  return error(kind, "timed out");
}

// What WinHTTP's threads hand over about the operation in flight on one request handle. It lives
// until WinHTTP says the handle is gone, which may come after the request gave up on an
// operation and returned: the operation then still ends on WinHTTP's side, into this buffer.
struct Pending {
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  DWORD code = ERROR_SUCCESS;
  DWORD count = 0;  // bytes available, or read
  std::string buffer = std::string(READ_SIZE, '\0');
};
using Held = std::shared_ptr<Pending>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* held = reinterpret_cast<Held*>(context);
  if (held == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete held;
    return;
  }
  DWORD code = ERROR_SUCCESS;
  DWORD count = 0;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      count = *static_cast<const DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      count = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      code = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    default:
      return;
  }
  Pending& pending = **held;
  {
    std::lock_guard lock(pending.mutex);
    pending.finished = true;
    pending.code = code;
    pending.count = count;
  }
  pending.finished_cv.notify_all();
}

// One request handle in WinHTTP's asynchronous mode. Each step starts an operation and waits for
// it no longer than the request's limits allow: a head or a body that trickles in never lets
// WinHTTP's own time-outs run out, and closing the handle is how WinHTTP lets a caller end an
// operation it no longer waits for.
class AsyncRequest {
 public:
  explicit AsyncRequest(HINTERNET handle) : handle_(handle) {
    auto* held = new Held(std::make_shared<Pending>());
    pending_ = *held;
    auto context = reinterpret_cast<DWORD_PTR>(held);
    if (WinHttpSetStatusCallback(
            handle_, &on_status,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK ||
        !WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
      delete held;  // nothing will ever be told about this handle
      hooked_ = false;
    }
  }
  ~AsyncRequest() { WinHttpCloseHandle(handle_); }
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  bool hooked() const { return hooked_; }
  HINTERNET handle() const { return handle_; }
  // Where a read puts its bytes; they stay there until the next read starts.
  char* buffer() const { return pending_->buffer.data(); }
  std::string_view data(DWORD size) const { return {pending_->buffer.data(), size}; }

  // Starts an operation with `start` and waits for its end: the byte count it reports, or the
  // failure of the phase `kind`. `connect_bound`: the connect limit, not the request's own limits,
  // bounds connecting, so WinHTTP's time-out there is no stall.
  template <typename Start>
  std::expected<DWORD, HttpError> step(Start start, const RequestLimits& limits, HttpFailure kind,
                                       bool connect_bound = false) {
    {
      std::lock_guard lock(pending_->mutex);
      pending_->finished = false;
    }
    DWORD code = ERROR_SUCCESS;
    if (!start()) {
      code = GetLastError();
    } else {
      std::unique_lock lock(pending_->mutex);
      while (!pending_->finished) {
        const auto due = limits.due();
        if (due == Clock::time_point::max()) {
          pending_->finished_cv.wait(lock);
        } else if (pending_->finished_cv.wait_until(lock, due) == std::cv_status::timeout) {
          if (auto ended = limits.over(kind)) return std::unexpected(std::move(*ended));
        }
      }
      if (pending_->code == ERROR_SUCCESS) return pending_->count;
      code = pending_->code;
    }
    if (is_time_out(code)) {
      // A connection that didn't open within the connect limit fails now, like a refused one.
      if (connect_bound) return std::unexpected(error(kind, "timed out"));
      return std::unexpected(timed_out(limits, kind));
    }
    if (code == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) {
      return std::unexpected(error(kind, "the answer's head is too long"));
    }
    return std::unexpected(error(kind, system_words(code)));
  }

 private:
  HINTERNET handle_;
  Held pending_;
  bool hooked_ = true;
};

// Bounds the next blocking call on `request`; WinHTTP reads 0 as "no bound". True when the
// connect limit, not the deadline or the stall rule, bounds connecting.
bool bound_wait(HINTERNET request, const RequestLimits& limits, DWORD connect_limit) {
  const DWORD wait = static_cast<DWORD>(next_wait(limits).count());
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
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                     WINHTTP_FLAG_ASYNC));
  // Systems before 8.1 don't know the automatic proxy; the configured one serves there.
  if (!handles->session) {
    handles->session.reset(WinHttpOpen(agent_text, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                       WINHTTP_FLAG_ASYNC));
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
  RequestLimits limits(request);
  const DWORD connect_limit =
      static_cast<DWORD>(std::max<int64_t>(settings_.connect_limit.count(), 0));
  std::wstring headers;
  for (const auto& line : request.headers) headers += wide(line) + L"\r\n";

  // The address is split here, not by WinHTTP's own reader, which loses the query of an address
  // with an empty path and can't read an address some ways of writing it.
  auto target = first_hop(request);
  if (!target) return std::unexpected(std::move(target.error()));
  for (int hops_left = settings_.max_redirects;; --hops_left) {
    if (limits.past_deadline()) return std::unexpected(error(HttpFailure::no_head, "timed out"));
    const Internet connection(
        WinHttpConnect(handles_->session.get(), wide(target->host).c_str(), target->port, 0));
    if (!connection) {
      return std::unexpected(error(HttpFailure::no_head, system_words(GetLastError())));
    }
    // The target is already escaped as every build sends it; WinHTTP must not escape it again.
    const DWORD flags = (target->secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                        WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    HINTERNET opened =
        WinHttpOpenRequest(connection.get(), L"GET", wide(target->target).c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!opened) return std::unexpected(error(HttpFailure::no_head, system_words(GetLastError())));
    AsyncRequest async(opened);
    const HINTERNET handle = async.handle();
    if (!async.hooked()) {
      return std::unexpected(error(HttpFailure::no_head, system_words(GetLastError())));
    }
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));
    // WinHTTP keeps the head itself while it arrives; this bounds what it keeps.
    DWORD head_bound = static_cast<DWORD>(MAX_HEAD_BYTES);
    WinHttpSetOption(handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_bound,
                     sizeof(head_bound));

    const bool connect_bound = bound_wait(handle, limits, connect_limit);
    auto sent = async.step(
        [&] {
          return WinHttpSendRequest(
              handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
              static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
        },
        limits, HttpFailure::no_head, connect_bound);
    if (!sent) return std::unexpected(std::move(sent.error()));
    auto received = async.step([&] { return WinHttpReceiveResponse(handle, nullptr); }, limits,
                               HttpFailure::no_head);
    if (!received) return std::unexpected(std::move(received.error()));
    const std::wstring raw = header(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF);
    limits.arrived(raw.size());
    if (auto late = limits.over(HttpFailure::no_head)) return std::unexpected(std::move(*late));
    // What WinHTTP lets through is held to the same rules as on every other build, and the
    // status, length and redirect address are read from the head as every build reads them:
    // WinHTTP's own reading keeps blanks in a length and takes the first of two addresses.
    HeadCheck check;
    for (std::wstring_view rest = raw; !rest.empty();) {
      const size_t end = std::min(rest.find(L'\n'), rest.size() - 1);
      if (!check.line(head_bytes(rest.substr(0, end + 1)))) {
        return std::unexpected(error(HttpFailure::no_head, check.fault()));
      }
      rest.remove_prefix(end + 1);
    }
    // WinHTTP ends the head it hands on at a line it can't parse (or at a NUL, or where the
    // answer broke off) and reads the rest as body; what it hands on then lacks the blank line
    // that ends a whole head.
    if (!raw.ends_with(L"\r\n\r\n")) {
      return std::unexpected(error(HttpFailure::no_head, "the answer's head ends early"));
    }

    HttpHead head;
    head.status = check.status();
    if (hops_left > 0 && check.leads_on()) {
      target = next_hop(request, *target, check.location());
      if (!target) return std::unexpected(std::move(target.error()));
      continue;
    }
    head.content_length = check.content_length();
    if (!on_head(head)) return head;
    // An announced length past the bound is refused before a byte of the body is read.
    if (request.max_body > 0 && head.content_length.value_or(0) > request.max_body) {
      return std::unexpected(error(HttpFailure::too_large, "body too large"));
    }

    uint64_t received_body = 0;
    // WinHTTP may hand on bytes past the announced length; they are no part of the body.
    const auto body_left = [&] {
      return head.content_length ? *head.content_length - received_body : READ_SIZE;
    };
    while (body_left() > 0) {
      bound_wait(handle, limits, connect_limit);
      // Waits for the next bytes, then takes what is there, so each piece is handed on as it
      // arrives rather than once the buffer is full.
      auto available = async.step([&] { return WinHttpQueryDataAvailable(handle, nullptr); },
                                  limits, HttpFailure::body_broken);
      if (!available) return std::unexpected(std::move(available.error()));
      if (*available == 0) break;
      auto read = async.step(
          [&] {
            return WinHttpReadData(handle, async.buffer(), std::min(*available, READ_SIZE),
                                   nullptr);
          },
          limits, HttpFailure::body_broken);
      if (!read) return std::unexpected(std::move(read.error()));
      if (*read == 0) break;
      limits.arrived(*read);
      const DWORD taken = static_cast<DWORD>(std::min<uint64_t>(*read, body_left()));
      // An unannounced body is cut off as soon as it passes the bound, so it never grows past it.
      if (request.max_body > 0 && taken > request.max_body - received_body) {
        return std::unexpected(error(HttpFailure::too_large, "body too large"));
      }
      received_body += taken;
      if (!on_chunk(async.data(taken))) {
        return std::unexpected(error(HttpFailure::stopped, "stopped"));
      }
      if (auto late = limits.over(HttpFailure::body_broken)) {
        return std::unexpected(std::move(*late));
      }
    }
    // A connection closed before the announced length has not delivered the body.
    if (head.content_length && received_body < *head.content_length) {
      return std::unexpected(error(HttpFailure::body_broken, "the body ended early"));
    }
    return head;
  }
}

}  // namespace zorla::base
