#include "base/http_head.hpp"

#include <charconv>

namespace zorla::base {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return !text.empty();
}

// "HTTP/", a version of digits and dots, a space, a three-digit code, then the end or a space
// before the reason.
bool is_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return false;
  line.remove_prefix(5);
  const size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return false;
  for (const char c : line.substr(0, space)) {
    if (!is_digit(c) && c != '.') return false;
  }
  const std::string_view rest = line.substr(space + 1);
  return rest.size() >= 3 && all_digits(rest.substr(0, 3)) && (rest.size() == 3 || rest[3] == ' ');
}

}  // namespace

std::optional<std::string_view> header_value(std::string_view line, std::string_view lower_name) {
  if (line.size() <= lower_name.size() || line[lower_name.size()] != ':') return std::nullopt;
  for (size_t i = 0; i < lower_name.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower_name[i]) {
      return std::nullopt;
    }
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
    if (!is_status_line(line)) return refuse("the answer's status line is not HTTP");
    in_head_ = true;
    length_.reset();
    return true;
  }
  if (line.empty()) {
    in_head_ = false;  // an interim head ended; the next begins with its own status line
    return true;
  }
  if (const auto found = header_value(line, "content-length")) {
    const std::string_view value = *found;
    uint64_t length = 0;
    const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (!all_digits(value) || failed != std::errc() || end != value.data() + value.size()) {
      return refuse("the answer's length is not a number");
    }
    if (length_ && *length_ != length) return refuse("the answer gives two lengths");
    length_ = length;
  }
  return true;
}

}  // namespace zorla::base
