// The address a redirect leads to, worked out here rather than by each HTTP library, so that every
// build asks for the same address after the same redirect.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorla::base {

// `reference` (a Location, absolute or relative) resolved against the absolute address `base` by
// RFC 3986 §5.2: relative paths merged and their dot segments removed, a query-only reference
// keeping the base's path, a network-path reference taking the base's scheme. The fragment is
// dropped, since it is never sent; bytes past ASCII and blanks are percent-encoded once, as the
// UTF-8 bytes they are. Nothing when `base` has no scheme and host, or when `reference` holds a
// control character (a tab, a line end): such an address can't be told apart from a broken one.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace zorla::base
