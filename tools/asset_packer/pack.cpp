/*
 * Finds inline scripts in an HTML text and builds the script-hash sources a page's policy lists,
 * using libsodium for SHA-256 and base64. inline_scripts searches a lower-cased copy of the HTML
 * but cuts each script from the original text, so the result keeps its case and hashes the same as
 * the page's bytes. has_src checks only the attribute text of one tag.
 */
#include "pack.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zorla::tools {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower works on one byte at a time and never changes the length, so positions found in
  // the lowered copy are valid in the original text.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// True when the attribute list of a tag names a src attribute.
bool has_src(std::string_view attributes) {
  const std::string text = lower(attributes);
  // Checks every occurrence, since "src" can sit inside another name: "data-src=x" doesn't count
  // because '-' comes before it, while "src = 'a'" does.
  for (size_t at = text.find("src"); at != std::string::npos; at = text.find("src", at + 1)) {
    const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(text[at - 1]));
    size_t after = at + 3;
    while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
    const bool ends = after == text.size() || text[after] == '=' || text[after] == '/';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  const std::string text = lower(html);
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find("<script", pos);
    if (open == std::string::npos) break;
    // 7 is the length of "<script".
    const size_t name_end = open + 7;
    // "<scripts>" or "<script-x>" is another tag.
    if (name_end < text.size() && !std::isspace(static_cast<unsigned char>(text[name_end])) &&
        text[name_end] != '>' && text[name_end] != '/') {
      pos = name_end;
      continue;
    }
    const size_t tag_end = text.find('>', name_end);
    // An unclosed tag or script ends the scan; nothing after it is returned.
    if (tag_end == std::string::npos) break;
    const size_t close = text.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    // Looks only at the text between the tag name and '>': "<script src=a.js>" is skipped and
    // "<script type=module>" is kept.
    if (!has_src(std::string_view(text).substr(name_end, tag_end - name_end))) {
      // Cut from the original HTML, whitespace included, because the hash must match the script's
      // exact text.
      out.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    // 8 is the length of "</script".
    pos = close + 8;
  }
  return out;
}

std::string policy_hash(std::string_view content) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()),
                     content.size());
  // The macro's size includes the terminating NUL; a 32-byte digest encodes to 44 characters.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace zorla::tools
