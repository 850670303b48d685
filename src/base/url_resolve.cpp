#include "base/url_resolve.hpp"

namespace zorla::base {

namespace {

// The five parts of RFC 3986's appendix B; a part that is absent differs from an empty one.
struct Parts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
};

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

Parts split(std::string_view text) {
  Parts parts;
  if (const size_t hash = text.find('#'); hash != std::string_view::npos)
    text.remove_suffix(text.size() - hash);
  if (!text.empty() && is_alpha(text[0])) {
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

std::string percent_encoded(std::string_view text) {
  constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte == ' ') {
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
  if (ref.authority || !ref.scheme) target += "//" + std::string(authority);
  target += path;
  if (query) target += "?" + std::string(*query);
  return percent_encoded(target);
}

}  // namespace zorla::base
