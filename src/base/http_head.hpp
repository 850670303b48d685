// What the HTTP clients refuse in an answer's head, one piece for every transport, so that each
// build refuses the same heads with the same words and reads the same status, length and
// redirect address from the heads it lets through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorla::base {

// The most bytes one hop's head may take; libcurl's own bound.
inline constexpr uint64_t MAX_HEAD_BYTES = 300 * 1024;

// Why a redirect whose Location can't be resolved to an address that both transports read
// alike (see `http_target`) is refused.
inline constexpr const char* UNUSABLE_REDIRECT = "the redirect's address is not usable";
// Why a request whose own address is no such address is refused.
inline constexpr const char* UNUSABLE_ADDRESS = "the address is not usable";

// Whether an answer with this status and a Location leads on: 301, 302, 303, 307 and 308. A 304
// points nowhere, a 305 must not be followed and a 306 is unused; any other 3xx is the answer.
bool is_redirect_status(long status);

// The value of a header line named `lower_name` (given in lower case, matched in any case), with
// the line end and the white space around it cut; nothing when the line is not that header.
std::optional<std::string_view> header_value(std::string_view line, std::string_view lower_name);

// Reads a hop's heads line by line as they arrive, line ends included or not.
class HeadCheck {
 public:
  // False once the head is to be refused; `fault()` then says why.
  bool line(std::string_view line);

  const std::string& fault() const { return fault_; }

  // What the head said, once its blank line has been let through: its status code, the length
  // of its body (its one Content-Length, without the blanks around it; 0 for a 204 or a 304,
  // which have no body whatever they announce), and its one Location (empty when it gives none).
  long status() const { return status_; }
  std::optional<uint64_t> content_length() const;
  const std::string& location() const { return location_; }
  // Whether the body comes in chunks.
  bool chunked() const { return chunked_; }
  // Whether the head is a redirect with somewhere to go.
  bool leads_on() const { return is_redirect_status(status_) && !location_.empty(); }

 private:
  bool refuse(std::string why);
  bool end_of_head();

  uint64_t bytes_ = 0;
  bool in_head_ = false;  // past a status line, before the blank line that ends its head
  long status_ = 0;
  std::optional<uint64_t> length_{};
  bool chunked_ = false;
  int locations_ = 0;
  std::string location_{};
  std::string fault_{};
};

}  // namespace zorla::base
