// The whole-body GET and the scheme test, the same over every transport.
#include "base/http_client.hpp"

#include "base/ascii.hpp"

namespace zorla::base {

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return url.size() >= scheme.size() && equals_ascii_lower(url.substr(0, scheme.size()), scheme);
}

std::expected<HttpResponse, HttpError> HttpClient::get(const HttpRequest& request) {
  HttpResponse response;
  auto head = get(
      request, [](const HttpHead& h) { return h.status >= 200 && h.status <= 299; },
      [&](std::string_view chunk) {
        // Each chunk is appended as it arrives, so only the request's max_body limits how large
        // the body grows.
        response.body.append(chunk);
        return true;
      });
  if (!head) return std::unexpected(std::move(head.error()));
  response.head = *head;
  return response;
}

}  // namespace zorla::base
