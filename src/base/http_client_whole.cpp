// The whole-body GET and the scheme test, the same over every transport.
#include "base/http_client.hpp"

namespace zorla::base {

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  return true;
}

std::expected<HttpResponse, HttpError> HttpClient::get(const HttpRequest& request) {
  HttpResponse response;
  auto head = get(
      request, [](const HttpHead& h) { return h.status >= 200 && h.status <= 299; },
      [&](std::string_view chunk) {
        response.body.append(chunk);
        return true;
      });
  if (!head) return std::unexpected(std::move(head.error()));
  response.head = *head;
  return response;
}

}  // namespace zorla::base
