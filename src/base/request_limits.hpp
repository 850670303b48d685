// The clock of one HTTP request, one piece for every transport: its whole-request deadline and
// its stall rule, and the failure each gives in the phase the request is in.
#pragma once

#include <chrono>
#include <optional>

#include "base/http_client.hpp"
#include "base/stall_watch.hpp"

namespace zorla::base {

class RequestLimits {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RequestLimits(const HttpRequest& request)
      : request_(request),
        start_(Clock::now()),
        watch_(request.stall_bytes, request.stall_limit, start_) {}

  void arrived(size_t bytes) { watch_.arrived(bytes); }
  Clock::time_point start() const { return start_; }

  bool past_deadline() const {
    return request_.total_limit.count() > 0 && Clock::now() >= start_ + request_.total_limit;
  }

  // When the first of the two runs out unless more arrives; the far future when neither is set.
  Clock::time_point due() const {
    auto at = Clock::time_point::max();
    if (request_.total_limit.count() > 0) at = start_ + request_.total_limit;
    if (watch_.enabled()) at = std::min(at, watch_.deadline());
    return at;
  }

  // The failure of the phase the request is in, once a limit has run out.
  std::optional<HttpError> over(HttpFailure kind) const {
    if (past_deadline()) return HttpError{kind, "timed out"};
    if (watch_.enabled() && Clock::now() >= watch_.deadline()) {
      return HttpError{kind, "nothing arrived in time", true};
    }
    return std::nullopt;
  }

 private:
  const HttpRequest& request_;
  Clock::time_point start_;
  StallWatch watch_;
};

}  // namespace zorla::base
