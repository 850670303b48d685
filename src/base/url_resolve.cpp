#include "base/url_resolve.hpp"

#include "base/ascii.hpp"

namespace zorla::base {

namespace {

// The five parts of RFC 3986's appendix B; a part that is absent differs from an empty one.
struct Parts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
};

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

Parts split(std::string_view text) {
  Parts parts;
  if (const size_t hash = text.find('#'); hash != std::string_view::npos)
    text.remove_suffix(text.size() - hash);
  if (!text.empty() && is_ascii_alpha(text[0])) {
    size_t end = 1;
    while (end < text.size() && is_scheme_char(text[end])) ++end;
    if (end < text.size() && text[end] == ':') {
      parts.scheme = text.substr(0, end);
      text.remove_prefix(end + 1);
    }
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const size_t end = std::min(text.find_first_of("/?"), text.size());
    parts.authority = text.substr(0, end);
    text.remove_prefix(end);
  }
  const size_t question = std::min(text.find('?'), text.size());
  parts.path = text.substr(0, question);
  if (question < text.size()) parts.query = text.substr(question + 1);
  return parts;
}

// RFC 3986 §5.2.4.
std::string remove_dot_segments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const size_t next = std::min(input.find('/', 1), input.size());
      output.append(input.substr(0, next));
      input.remove_prefix(next);
    }
  }
  return output;
}

// RFC 3986 §5.2.3.
std::string merge(const Parts& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  const size_t slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

// The dot-separated labels of `host`, each handed to `label`; false when one is empty.
template <typename Fn>
bool each_label(std::string_view host, Fn label) {
  for (;;) {
    const size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || !label(part)) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

// Whether a label reads as a number: decimal digits, or "0x" and hex digits. A host whose last
// label is one is an IPv4 address to the libraries, which read "127.1", "2130706433" and
// "0x7f.0.0.1" each their own way or not at all.
bool is_number_label(std::string_view label) {
  if (label.size() > 1 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    label.remove_prefix(2);
    for (const char c : label) {
      if (!is_ascii_hex(c)) return false;
    }
    return true;
  }
  for (const char c : label) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// Four decimal numbers from 0 to 255 without leading zeros, as RFC 3986 writes an IPv4 address.
bool is_dotted_quad(std::string_view host) {
  int parts = 0;
  return each_label(host,
                    [&](std::string_view label) {
                      ++parts;
                      if (label.size() > 3 || (label.size() > 1 && label[0] == '0')) return false;
                      int value = 0;
                      for (const char c : label) {
                        if (!is_ascii_digit(c)) return false;
                        value = value * 10 + (c - '0');
                      }
                      return value <= 255;
                    }) &&
         parts == 4;
}

// A host name as DNS has them: labels of letters, digits and inner hyphens, 1 to 63 bytes each,
// 253 in all, the last one no number. Anything else (a blank, an escape, a byte past ASCII, a
// bracketed IPv6 literal) is read differently by the two transports, or not at all.
bool is_registered_name(std::string_view host) {
  if (host.size() > 253) return false;
  std::string_view last;
  const bool labels = each_label(host, [&](std::string_view label) {
    last = label;
    if (label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '-') return false;
    }
    return true;
  });
  return labels && !is_number_label(last);
}

// 1 to 5 decimal digits naming a port from 1 to 65535.
std::optional<uint16_t> port_number(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// A path or a query with every byte that RFC 3986 doesn't allow raw there percent-encoded once:
// bytes past ASCII, the blank, `" < > [ \ ] ^ ` { | }` and a "%" that begins no escape. What is
// already an escape stays as it is, so the text is what goes on the request line, byte for byte,
// and no transport has anything left to escape.
std::string percent_encoded(std::string_view text) {
  constexpr char HEX[] = "0123456789ABCDEF";
  constexpr std::string_view NOT_RAW = " \"<>[\\]^`{|}";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    const bool stray_percent = c == '%' && !(i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
                                             is_ascii_hex(text[i + 2]));
    if (byte >= 0x80 || NOT_RAW.find(c) != std::string_view::npos || stray_percent) {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  for (const char c : reference) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
  }
  const Parts from = split(base);
  if (!from.scheme || !from.authority || from.authority->empty()) return std::nullopt;
  const Parts ref = split(reference);

  // RFC 3986 §5.2.2, strictly: a reference's own scheme always counts.
  std::string_view scheme = *from.scheme;
  std::string_view authority = *from.authority;
  std::string path;
  std::optional<std::string_view> query = ref.query;
  if (ref.scheme) {
    scheme = *ref.scheme;
    authority = ref.authority.value_or("");
    path = remove_dot_segments(ref.path);
  } else if (ref.authority) {
    authority = *ref.authority;
    path = remove_dot_segments(ref.path);
  } else if (ref.path.empty()) {
    path = from.path;
    if (!query) query = from.query;
  } else if (ref.path.starts_with('/')) {
    path = remove_dot_segments(ref.path);
  } else {
    path = remove_dot_segments(merge(from, ref.path));
  }

  std::string target = std::string(scheme) + ":";
  const bool has_authority = ref.authority || !ref.scheme;
  if (has_authority) target += "//" + std::string(authority);
  // An address with a host and an empty path asks for "/", whatever follows.
  if (has_authority && path.empty()) path = "/";
  target += percent_encoded(path);
  if (query) target += "?" + percent_encoded(*query);
  return target;
}

std::string HttpTarget::url() const {
  std::string text = secure ? "https://" : "http://";
  text += host;
  if (port != (secure ? 443 : 80)) text += ":" + std::to_string(port);
  return text + target;
}

std::optional<HttpTarget> http_target(std::string_view url) {
  auto resolved = resolve_url(url, url);
  if (!resolved) return std::nullopt;
  const Parts parts = split(*resolved);
  HttpTarget out;
  if (equals_ascii_lower(*parts.scheme, "https")) {
    out.secure = true;
  } else if (!equals_ascii_lower(*parts.scheme, "http")) {
    return std::nullopt;
  }
  if (!parts.authority) return std::nullopt;
  std::string_view host = *parts.authority;
  // RFC 9110 makes a user name or password in an http or https address an error; one library
  // would send it on as a password, the other drops it.
  if (host.find('@') != std::string_view::npos) return std::nullopt;
  out.port = out.secure ? 443 : 80;
  if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    const auto port = port_number(host.substr(colon + 1));
    if (!port) return std::nullopt;
    out.port = *port;
    host = host.substr(0, colon);
  }
  if (!is_registered_name(host) && !is_dotted_quad(host)) return std::nullopt;
  out.host = host;
  out.target = std::string(parts.path);
  if (parts.query) out.target += "?" + std::string(*parts.query);
  return out;
}

}  // namespace zorla::base
