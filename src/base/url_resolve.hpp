// The address a redirect leads to, worked out here rather than by each HTTP library, and the
// request an address makes, so that every build asks for the same address after the same
// redirect and sends the same request line for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorla::base {

// `reference` (a Location, absolute or relative) resolved against the absolute address `base` by
// RFC 3986 §5.2: relative paths merged and their dot segments removed, a query-only reference
// keeping the base's path, a network-path reference taking the base's scheme, an empty path
// under a host made "/". The fragment is dropped, since it is never sent; in the path and the
// query every byte that RFC 3986 doesn't allow raw there is percent-encoded once, as the byte it
// is. Nothing when `base` has no scheme and host, or when `reference` holds a control character
// (a tab, a line end): such an address can't be told apart from a broken one.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// An http or https address split the way both transports are handed it.
struct HttpTarget {
  bool secure = false;  // https
  std::string host;     // a host name or a dotted-quad IPv4 address, as written
  uint16_t port = 0;    // the address's own, else the scheme's
  std::string target;   // what the request line asks for: the path (at least "/") and the query
  // The address again, with the port only where it isn't the scheme's.
  std::string url() const;
};

// The request `url` makes, normalised as `resolve_url` leaves an address; nothing when it isn't
// an http or https address whose authority both transports read alike: no user name or
// password, a host that is a host name or a dotted-quad IPv4 address (no other numeric form, no
// IPv6 literal), and a port, when given, of 1 to 5 digits from 1 to 65535.
std::optional<HttpTarget> http_target(std::string_view url);

}  // namespace zorla::base
