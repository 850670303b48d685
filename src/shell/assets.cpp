/*
 * Serves the build-time packed page assets: entries are found by exact key, decompressed from
 * brotli, and given a content type. A page's policy hashes combine the shared script hashes with
 * those listed for that page. serve_asset ties it together: it turns a request path into a key,
 * looks it up, types it, and attaches a policy only to HTML.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace zorla::shell {

AssetTable::AssetTable(std::span<const AssetEntry> entries,
                       std::span<const std::string_view> script_hashes,
                       std::span<const PageHashes> pages)
    : entries_(entries), script_hashes_(script_hashes), pages_(pages) {}

namespace {

// Binary search that needs `sorted` ordered by key in byte order; a missing key, or an empty span,
// gives nullptr.
template <typename T>
const T* find_by_key(std::span<const T> sorted, std::string_view key) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                             [](const T& item, std::string_view k) { return item.key < k; });
  if (it == sorted.end() || it->key != key) return nullptr;
  return &*it;
}

// Only the name is lowered, so each suffix must already be lower case; "LOGO.PNG" matches ".png".
bool ends_with_lower(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  auto tail = name.substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// The first entry whose magic starts the content wins; nothing when none match, so the name
// decides.
std::optional<std::string_view> type_by_signature(std::string_view content) {
  struct Signature {
    std::string_view magic;
    std::string_view mime;
  };
  static constexpr std::array<Signature, 5> SIGNATURES{{
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF8", "image/gif"},
      {"wOF2", "application/font-woff"},
      {"wOFF", "application/font-woff"},
  }};
  for (const auto& s : SIGNATURES) {
    if (content.starts_with(s.magic)) return s.mime;
  }
  // The size check keeps substr(8, 4) in range; the four bytes between the two tags are skipped.
  if (content.size() >= 12 && content.starts_with("RIFF") && content.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return std::nullopt;
}

// Suffixes are tried in table order; a name that ends in none of them falls back to a generic
// binary type.
std::string_view type_by_name(std::string_view name) {
  struct Extension {
    std::string_view suffix;
    std::string_view mime;
  };
  static constexpr std::array<Extension, 15> EXTENSIONS{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff", "application/font-woff"},
      {".woff2", "application/font-woff"},
      {".txt", "text/plain"},
  }};
  for (const auto& e : EXTENSIONS) {
    if (ends_with_lower(name, e.suffix)) return e.mime;
  }
  return "application/octet-stream";
}

}  // namespace

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* entry = find_by_key(entries_, key);
  if (!entry) return std::nullopt;
  // The buffer is sized from the recorded plain size; `decoded` goes in as its capacity and comes
  // back as the count written.
  std::string plain(entry->plain_size, '\0');
  size_t decoded = plain.size();
  // The streams come from the build; one that does not decode to its recorded size is a build
  // fault and is treated as absent rather than served truncated.
  const auto result = BrotliDecoderDecompress(entry->stored.size(), entry->stored.data(), &decoded,
                                              reinterpret_cast<uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain.size()) return std::nullopt;
  return plain;
}

void AssetTable::walk(
    const std::function<void(std::string_view key, std::span<const unsigned char> stored)>& visit)
    const {
  for (const auto& entry : entries_) visit(entry.key, entry.stored);
}

// Shared script hashes come first; a key with no page entry gets only those.
std::vector<std::string> AssetTable::policy_hashes(std::string_view key) const {
  std::vector<std::string> out(script_hashes_.begin(), script_hashes_.end());
  if (const PageHashes* page = find_by_key(pages_, key)) {
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  }
  return out;
}

std::string content_type(std::string_view key, std::string_view content) {
  // The name is tested first, so an ".svg" is typed by its name even when its content begins with
  // a listed signature.
  if (ends_with_lower(key, ".svg")) return "image/svg+xml";
  if (auto by_content = type_by_signature(content)) return std::string(*by_content);
  return std::string(type_by_name(key));
}

std::optional<AssetResponse> serve_asset(
    const AssetTable& table, std::string_view path,
    const std::function<std::string(const std::vector<std::string>& hashes)>& policy_text) {
  // Exactly one leading slash is dropped and one added, so "index.html" and "/index.html" both
  // become "/index.html".
  std::string key = "/";
  key += path.starts_with('/') ? path.substr(1) : path;
  auto body = table.lookup(key);
  if (!body) return std::nullopt;
  AssetResponse response;
  response.mime = content_type(key, *body);
  // The callback runs only for HTML, so other types never build a policy.
  if (response.mime == "text/html") response.policy = policy_text(table.policy_hashes(key));
  response.body = std::move(*body);
  return response;
}

}  // namespace zorla::shell
