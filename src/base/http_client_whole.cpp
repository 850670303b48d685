// The whole-body GET, the same over every transport.
#include "base/http_client.hpp"

namespace zorla::base {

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
