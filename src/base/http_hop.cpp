/*
 * Turns a request's own address and each redirect's Location into the next HttpTarget, or into the
 * HttpError that ends the request before anything is sent. first_hop applies the https-only rule
 * to the raw address and only then parses it. next_hop resolves the Location against the previous
 * hop's url and then checks, in order, the https-only rule, whether the address is usable, and
 * whether it drops from https to http.
 */
#include "base/http_hop.hpp"

#include "base/http_head.hpp"

namespace zorla::base {

namespace {

HttpError not_https(std::string detail) {
  return HttpError{HttpFailure::no_head, std::move(detail), false, true};
}

}  // namespace

std::expected<HttpTarget, HttpError> first_hop(const HttpRequest& request) {
  // Before the address is read at all: any scheme but https, known to a library or not.
  if (request.https_only && !is_https_url(request.url)) {
    return std::unexpected(not_https("not an https address"));
  }
  auto target = http_target(request.url);
  if (!target) return std::unexpected(HttpError{HttpFailure::no_head, UNUSABLE_ADDRESS});
  return std::move(*target);
}

std::expected<HttpTarget, HttpError> next_hop(const HttpRequest& request, const HttpTarget& from,
                                              std::string_view location) {
  const auto resolved = resolve_url(from.url(), location);
  // An unresolvable Location is not judged here; it falls through to UNUSABLE_REDIRECT below.
  if (request.https_only && resolved && !is_https_url(*resolved)) {
    return std::unexpected(not_https("not an https address"));
  }
  auto target = resolved ? http_target(*resolved) : std::nullopt;
  if (!target) return std::unexpected(HttpError{HttpFailure::no_head, UNUSABLE_REDIRECT});
  // This runs even when https_only is false, so an https hop can never hand over to plain http.
  if (from.secure && !target->secure) {
    return std::unexpected(not_https("the redirect leads from https to http"));
  }
  return std::move(*target);
}

}  // namespace zorla::base
