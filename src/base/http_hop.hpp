// Where each hop of a request goes, one piece for every transport: which answers lead on, and
// which addresses a request may be sent to at all.
#pragma once

#include <expected>
#include <string_view>

#include "base/http_client.hpp"
#include "base/url_resolve.hpp"

namespace zorla::base {

// The first hop of `request`: its own address, or the error that ends the request before anything
// is sent (an address that isn't usable, or one that isn't https for an https-only request).
std::expected<HttpTarget, HttpError> first_hop(const HttpRequest& request);

// The hop a redirect from `from` to `location` leads to, or the error that ends the request there
// before anything is sent: an address that isn't usable, one that isn't https for an https-only
// request, and one that leads from https down to plain http, which would hand the rest of the
// exchange to anyone on the path.
std::expected<HttpTarget, HttpError> next_hop(const HttpRequest& request, const HttpTarget& from,
                                              std::string_view location);

}  // namespace zorla::base
