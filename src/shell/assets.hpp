// The embedded page assets: brotli streams packed at build time, looked up by exact key, and
// served at the asset origin with their content types and, for HTML, the page's policy header.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorla::shell {

// One packed file, as the generated table holds it.
struct AssetEntry {
  std::string_view key;                   // "/" + the path relative to the packed folder
  std::span<const unsigned char> stored;  // brotli stream of the file
  size_t plain_size = 0;
};

// The hash sources of the inline scripts of one HTML file.
struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` and `pages` sorted by key in byte order; all spans point at static data.
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
             std::span<const PageHashes> pages);

  // The plain content under exactly `key` (byte for byte), decompressed into a fresh buffer.
  std::optional<std::string> lookup(std::string_view key) const;
  void walk(const std::function<void(std::string_view key, std::span<const unsigned char> stored)>&
                visit) const;
  // The script hashes of every script file followed by the inline-script hashes of `key`.
  std::vector<std::string> policy_hashes(std::string_view key) const;

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::span<const PageHashes> pages_;
};

// The content type for a file: its content signature first, its name after that; an ".svg"
// goes by its name alone.
std::string content_type(std::string_view key, std::string_view content);

struct AssetResponse {
  std::string body;
  std::string mime;
  std::optional<std::string> policy;  // the Content-Security-Policy header, HTML only
};

// What the asset origin answers for a request path ("/index.html"); nothing for a path that
// names no asset. `policy_text` is the page's policy with the hashes of the key added.
std::optional<AssetResponse> serve_asset(
    const AssetTable& table, std::string_view path,
    const std::function<std::string(const std::vector<std::string>& hashes)>& policy_text);

}  // namespace zorla::shell
