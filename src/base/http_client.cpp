#include "base/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <mutex>

#include "base/http_head.hpp"
#include "base/http_hop.hpp"
#include "base/stall_watch.hpp"

namespace zorla::base {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// What one hop of a request learns while libcurl drives it.
struct Hop {
  const HttpClient::HeadFn* on_head = nullptr;
  const HttpClient::ChunkFn* on_chunk = nullptr;
  bool may_redirect = false;
  bool redirected = false;  // this hop's answer is a redirect that is followed
  uint64_t max_body = 0;
  StallWatch* watch = nullptr;
  bool head_seen = false;
  bool skip_body = false;
  bool stopped = false;
  bool too_large = false;
  HttpHead head;
  // Refuses what libcurl itself lets through, as the other builds do, and reads the status and
  // the redirect's address as they do.
  HeadCheck check;
  uint64_t body_bytes = 0;
  std::exception_ptr thrown;
};

// Called at the blank line that ends a head, which the check has let through. A redirect is
// followed by the next hop; any other head is final.
bool end_of_head(Hop& hop) {
  if (hop.may_redirect && hop.check.leads_on()) {
    hop.redirected = true;
    return false;
  }
  hop.head_seen = true;
  hop.head.status = hop.check.status();
  hop.head.content_length = hop.check.content_length();
  if (!(*hop.on_head)(hop.head)) {
    hop.skip_body = true;
    return false;
  }
  // An announced length past the bound is refused before a byte of the body is read.
  if (hop.max_body > 0 && hop.head.content_length.value_or(0) > hop.max_body) {
    hop.too_large = true;
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t bytes = size * count;
  hop.watch->arrived(bytes);
  std::string_view line(data, bytes);
  // Lines after the final head are the body's trailer.
  if (!hop.head_seen && !hop.check.line(line)) return 0;
  if (line != "\r\n" && line != "\n") return bytes;
  try {
    return end_of_head(hop) ? bytes : 0;
  } catch (...) {
    hop.thrown = std::current_exception();
    return 0;
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t bytes = size * count;
  hop.watch->arrived(bytes);
  // An unannounced body is cut off as soon as it passes the bound, so it never grows past it.
  if (hop.max_body > 0 && bytes > hop.max_body - hop.body_bytes) {
    hop.too_large = true;
    return 0;
  }
  hop.body_bytes += bytes;
  try {
    if (!(*hop.on_chunk)(std::string_view(data, bytes))) {
      hop.stopped = true;
      return 0;
    }
  } catch (...) {
    hop.thrown = std::current_exception();
    return 0;
  }
  return bytes;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Handles {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<CURLM, MultiDeleter> multi;
};

std::optional<HttpClient> HttpClient::make(const HttpClientSettings& settings) {
  global_init();
  auto handles = std::make_unique<Handles>();
  handles->easy.reset(curl_easy_init());
  handles->multi.reset(curl_multi_init());
  if (!handles->easy || !handles->multi) return std::nullopt;
  CURL* easy = handles->easy.get();
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  // Worker threads must never see a signal from the resolver's time-out.
  set(CURLOPT_NOSIGNAL, 1L);
  // Large downloads arrive in fewer, bigger pieces: fewer reads and callbacks per byte.
  set(CURLOPT_BUFFERSIZE, 512L * 1024);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.extra_ca_file.empty()) {
    // The file replaces the default bundle, so the system's certificate folder is named too.
    set(CURLOPT_CAINFO, settings.extra_ca_file.c_str());
    set(CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  // Redirects are followed here, hop by hop, so that only the final answer's head counts as
  // "the head arrived".
  set(CURLOPT_FOLLOWLOCATION, 0L);
  if (!settings.user_agent.empty()) set(CURLOPT_USERAGENT, settings.user_agent.c_str());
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
  CURLM* multi = handles_->multi.get();
  const auto start = Clock::now();
  const bool has_deadline = request.total_limit.count() > 0;
  const auto deadline = start + request.total_limit;

  HeaderList headers;
  for (const auto& line : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return std::unexpected(HttpError{HttpFailure::no_head, "out of memory"});
    (void)headers.release();
    headers.reset(grown);
  }

  StallWatch watch(request.stall_bytes, request.stall_limit, start);
  auto target = first_hop(request);
  if (!target) return std::unexpected(std::move(target.error()));
  for (int hops_left = settings_.max_redirects;; --hops_left) {
    Hop hop;
    hop.on_head = &on_head;
    hop.on_chunk = &on_chunk;
    hop.may_redirect = hops_left > 0;
    hop.max_body = request.max_body;
    hop.watch = &watch;

    long timeout_ms = 0;
    if (has_deadline) {
      // Rounded up, so the library's own clock never ends the request before its limit.
      const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::unexpected(HttpError{HttpFailure::no_head, "timed out"});
      timeout_ms = static_cast<long>(left.count());
    }
    // The library itself refuses any other scheme as well, whatever the text above looked like.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    // The library connects to the address and sends the request line's target as it stands, so
    // it asks for what every build asks for.
    const std::string url = target->url();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, target->target.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);

    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      return std::unexpected(HttpError{HttpFailure::no_head, "could not start the transfer"});
    }
    bool stalled = false;
    int running = 1;
    while (running) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (!running) break;
      int wait_ms = 1000;
      if (watch.enabled()) {
        const auto left = std::chrono::ceil<milliseconds>(watch.deadline() - Clock::now()).count();
        if (left <= 0) {
          stalled = true;
          break;
        }
        wait_ms = static_cast<int>(std::min<int64_t>(wait_ms, left));
      }
      curl_multi_poll(multi, nullptr, 0, std::max(wait_ms, 1), nullptr);
    }
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
        result = message->data.result;
    }
    if (running && !stalled) result = CURLE_RECV_ERROR;
    curl_multi_remove_handle(multi, easy);

    if (hop.thrown) std::rethrow_exception(hop.thrown);
    if (hop.redirected) {
      target = next_hop(request, *target, hop.check.location());
      if (!target) return std::unexpected(std::move(target.error()));
      continue;
    }
    if (hop.skip_body) return hop.head;
    if (hop.stopped) return std::unexpected(HttpError{HttpFailure::stopped, "stopped"});
    if (hop.too_large) return std::unexpected(HttpError{HttpFailure::too_large, "body too large"});
    const HttpFailure kind = hop.head_seen ? HttpFailure::body_broken : HttpFailure::no_head;
    if (!hop.check.fault().empty()) return std::unexpected(HttpError{kind, hop.check.fault()});
    if (stalled) return std::unexpected(HttpError{kind, "nothing arrived in time", true});
    if (result != CURLE_OK) return std::unexpected(HttpError{kind, curl_easy_strerror(result)});
    if (!hop.head_seen) return std::unexpected(HttpError{kind, "no answer"});
    return hop.head;
  }
}

}  // namespace zorla::base
