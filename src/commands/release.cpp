/*
 * Fetches the app's release document with a new HTTP client, bounded in body size and total time,
 * and turns it into a ReleaseInfo. Transport failures, statuses outside 2xx and unusable documents
 * each become one user-facing sentence. Out-of-memory exceptions are caught at both the request
 * and the parse and are mapped to sentences as well.
 */
#include "commands/release.hpp"

#include <cstdlib>

#include "base/identity.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace zorla::commands {

namespace {

constexpr std::string_view UNEXPECTED = "The download server sent something unexpected.";
constexpr std::string_view STOPPED = "The download server stopped answering.";

// The member `key` of `value` when `value` is an object holding it.
const base::Json* member(const base::Json* value, const char* key) {
  // A null input gives null, so lookups can be chained: when "platforms" is missing, target is
  // null and every member read from it is null.
  if (!value || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// A missing or non-string member reads as empty: a numeric "version" gives "".
std::string text_of(const base::Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

base::HttpClient http_client(const NetLimits& limits, const std::string& trusted_ca_file) {
  const base::HttpClientSettings settings{.user_agent = std::string(USER_AGENT),
                                          .connect_limit = limits.connect,
                                          .extra_ca_file = trusted_ca_file};
  // When the configured settings are refused, a client with default settings is tried next. That
  // client lacks the launcher's user agent, connect limit and extra CA file.
  if (auto client = base::HttpClient::make(settings)) return std::move(*client);
  if (auto client = base::HttpClient::make({})) return std::move(*client);
  std::abort();
}

std::expected<ReleaseInfo, std::string> read_release_document(std::string_view body) {
  // Invalid UTF-8 is replaced rather than rejected, so only JSON syntax decides whether the body
  // can be used.
  const std::string text = base::decode_utf8_lossy(body);
  // The JSON reader would pass over a byte-order mark, but JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string(UNEXPECTED));
  // With exceptions off, a syntax error gives a discarded value instead of throwing.
  const auto document = base::Json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::unexpected(std::string(UNEXPECTED));
  const auto* target = member(member(&document, "platforms"), "windows-x86_64");
  std::string url = text_of(member(target, "url"));
  // The URL is the only member that is required; the version, notes, date and signature may each
  // come out empty.
  if (url.empty()) return std::unexpected("No Windows release has been published yet.");
  return ReleaseInfo{
      .version = text_of(member(&document, "version")),
      .notes = text_of(member(&document, "notes")),
      .date = text_of(member(&document, "pub_date")),
      .url = std::move(url),
      .signature = text_of(member(target, "signature")),
  };
}

std::expected<ReleaseInfo, std::string> fetch_release(const AppInfo& app, const NetLimits& limits,
                                                      const std::string& trusted_ca_file) {
  std::expected<base::HttpResponse, base::HttpError> response;
  try {
    auto client = http_client(limits, trusted_ca_file);
    response = client.get({.url = std::string(app.update_url) + std::string(RELEASE_QUERY),
                           .total_limit = limits.release_request,
                           .max_body = MAX_RELEASE_DOCUMENT});
  } catch (const std::exception&) {
    // Only memory can run out here, and then the body could not be read whole.
    return std::unexpected(std::string(STOPPED));
  }
  if (!response) {
    // A failure before any response head means no connection was made. An oversized body counts as
    // unexpected content, and a broken or stopped body counts as the server stopping.
    switch (response.error().kind) {
      case base::HttpFailure::no_head:
        return std::unexpected("Can't reach the download server. Check your connection.");
      case base::HttpFailure::too_large:
        return std::unexpected(std::string(UNEXPECTED));
      case base::HttpFailure::body_broken:
      case base::HttpFailure::stopped:
        break;
    }
    return std::unexpected(std::string(STOPPED));
  }
  const long status = response->head.status;
  // Any status outside 200–299 is reported with its number: a 404 gives "The download server
  // answered 404."
  if (status < 200 || status > 299) {
    return std::unexpected("The download server answered " + std::to_string(status) + ".");
  }
  try {
    return read_release_document(response->body);
  } catch (const std::exception&) {
    // A document too deep or too large to hold in memory is not one the launcher can use.
    return std::unexpected(std::string(UNEXPECTED));
  }
}

}  // namespace zorla::commands
