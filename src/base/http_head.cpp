#include "base/http_head.hpp"

#include <charconv>
#include <limits>

#include "base/ascii.hpp"

namespace zorla::base {

namespace {

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return !text.empty();
}

// A field name is a token: letters, digits and "!#$%&'*+-.^_`|~", nothing else.
bool is_token(std::string_view text) {
  for (const char c : text) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) &&
        std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return !text.empty();
}

// "HTTP/", a version of digits and dots, a space, a three-digit code and a space before the
// reason, which may be empty: the code, or nothing when the line is no status line. WinHTTP
// refuses a line that ends at the code, so no build takes one.
std::optional<long> status_code(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  line.remove_prefix(5);
  const size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return std::nullopt;
  for (const char c : line.substr(0, space)) {
    if (!is_ascii_digit(c) && c != '.') return std::nullopt;
  }
  const std::string_view rest = line.substr(space + 1);
  if (rest.size() < 4 || !all_digits(rest.substr(0, 3)) || rest[3] != ' ') {
    return std::nullopt;
  }
  return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

// Whether a redirect's address leaves out the host it must name: an address with a scheme of
// its own needs "//" and a host after it ("https:ok" has none), as does one that begins with
// "//". A path alone stays on the current host. Each library would otherwise read such an address
// its own way, as a relative path or as no address at all.
bool lacks_host(std::string_view address) {
  size_t scheme = 0;
  if (!address.empty() && is_ascii_alpha(address[0])) {
    scheme = 1;
    while (scheme < address.size() &&
           (is_ascii_alpha(address[scheme]) || is_ascii_digit(address[scheme]) ||
            std::string_view("+-.").find(address[scheme]) != std::string_view::npos)) {
      ++scheme;
    }
  }
  const bool has_scheme = scheme > 0 && scheme < address.size() && address[scheme] == ':';
  if (has_scheme) address.remove_prefix(scheme + 1);
  if (!address.starts_with("//")) return has_scheme;
  address.remove_prefix(2);
  std::string_view authority = address.substr(0, address.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return authority.empty() || authority.front() == ':';
}

}  // namespace

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string_view> header_value(std::string_view line, std::string_view lower_name) {
  if (line.size() <= lower_name.size() || line[lower_name.size()] != ':' ||
      !equals_ascii_lower(line.substr(0, lower_name.size()), lower_name)) {
    return std::nullopt;
  }
  std::string_view value = line.substr(lower_name.size() + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

bool HeadCheck::refuse(std::string why) {
  if (fault_.empty()) fault_ = std::move(why);
  return false;
}

bool HeadCheck::line(std::string_view line) {
  if (!fault_.empty()) return false;
  bytes_ += line.size();
  if (bytes_ > MAX_HEAD_BYTES) return refuse("the answer's head is too long");
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!in_head_) {
    const auto status = status_code(line);
    if (!status) return refuse("the answer's status line is not HTTP");
    if (*status < 100 || *status > 599) return refuse("the answer's status is out of range");
    // WinHTTP hands an interim head on as the answer and can't read past it, so no build reads
    // past one.
    if (*status < 200) return refuse("the answer's status is interim");
    in_head_ = true;
    status_ = *status;
    length_.reset();
    chunked_ = false;
    locations_ = 0;
    location_.clear();
    return true;
  }
  if (line.empty()) {
    in_head_ = false;
    return end_of_head();
  }
  // A line that is no "name: value" (a folded line, a blank in the name, a NUL) is refused
  // rather than read one way by one library and another way by the other.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon)) ||
      line.find_first_of(std::string_view("\0\r\n", 3), colon) != std::string_view::npos) {
    return refuse("the answer's head holds a line that is no field");
  }
  if (const auto found = header_value(line, "content-length")) {
    const std::string_view value = *found;
    if (!all_digits(value)) return refuse("the answer's length is not a number");
    uint64_t length = 0;
    const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), length);
    // Past the largest signed 64-bit number no library keeps the length as given.
    if (failed != std::errc() || length > uint64_t{std::numeric_limits<int64_t>::max()}) {
      return refuse("the answer's length is too large");
    }
    if (length_ && *length_ != length) return refuse("the answer gives two lengths");
    length_ = length;
  } else if (const auto coding = header_value(line, "transfer-encoding")) {
    // Chunks are the one transfer coding both builds take apart, and only once.
    if (chunked_ || !equals_ascii_lower(*coding, "chunked")) {
      return refuse("the answer's transfer coding is not chunked");
    }
    // Wine's WinHTTP keeps a tab before the value and any blank after it, then doesn't take the
    // chunks apart and hands on their framing as the body; so the value is taken only as servers
    // write it, after blanks alone.
    std::string_view written = line.substr(colon + 1);
    while (written.starts_with(' ')) written.remove_prefix(1);
    if (written.size() != coding->size()) {
      return refuse("the answer's transfer coding has blanks around it");
    }
    chunked_ = true;
  } else if (const auto location = header_value(line, "location")) {
    ++locations_;
    location_ = *location;
  }
  return true;
}

std::optional<uint64_t> HeadCheck::content_length() const {
  if (status_ == 204 || status_ == 304) return 0;
  return length_;
}

// Chunks and a length together frame the body two ways (RFC 9112 §6.3 reads such an answer as
// an error), and a redirect that names its next address twice, or without a host, is refused
// rather than followed one way by one library and another way by the other.
bool HeadCheck::end_of_head() {
  if (chunked_ && length_) return refuse("the answer gives both a length and chunks");
  if (!is_redirect_status(status_)) return true;
  if (locations_ > 1) return refuse("the redirect gives two addresses");
  if (!location_.empty() && lacks_host(location_)) {
    return refuse("the redirect's address names no host");
  }
  return true;
}

}  // namespace zorla::base
