/*
 * Reads a registry kept as a folder tree. FolderRegistry::open walks a backslash path to a folder
 * under root_, and FolderKey lists that folder's subfolders as subkeys and reads typed values from
 * its .values file. Each line is split at its first two tabs, its fields are unescaped into UTF-16
 * units, and make_value turns type and data into the bytes Win32 would store. format_registry_line
 * escapes the other way. A key reads its subkey list once, but rereads the file on every
 * query_value.
 */
#include "platform/posix/registry_posix.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/utf8.hpp"

namespace zorla::platform {

namespace fs = std::filesystem;

namespace {

// Only folders become subkeys, so this file never shows up among them.
constexpr const char* VALUES_FILE = ".values";

void push_le16(std::vector<uint8_t>& out, char16_t unit) {
  out.push_back(static_cast<uint8_t>(unit & 0xFF));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Unescapes one field into UTF-16 code units; nothing on a malformed escape.
std::optional<std::u16string> unescape(std::string_view field) {
  std::u16string out;
  std::string plain;
  auto flush = [&] {
    out += base::utf8_to_utf16(plain);
    plain.clear();
  };
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      plain.push_back(field[i]);
      continue;
    }
    if (++i >= field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\': plain.push_back('\\'); break;
      case 't': plain.push_back('\t'); break;
      case 'n': plain.push_back('\n'); break;
      case 'r': plain.push_back('\r'); break;
      case '0': flush(); out.push_back(u'\0'); break;
      case 'u': {
        char16_t unit = 0;
        for (size_t k = 1; k <= 4; ++k) {
          const int d = i + k < field.size() ? hex_digit(field[i + k]) : -1;
          if (d < 0) return std::nullopt;
          unit = static_cast<char16_t>(unit * 16 + d);
        }
        flush();
        out.push_back(unit);
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  flush();
  return out;
}

// The inverse of unescape: tab and newline are always escaped, so a field never holds the
// separator or ends a line; every other unit is converted alone.
std::string escape(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    if (u == u'\\') {
      out += "\\\\";
    } else if (u == u'\t') {
      out += "\\t";
    } else if (u == u'\n') {
      out += "\\n";
    } else if (u == u'\r') {
      out += "\\r";
    } else if (u == 0) {
      out += "\\0";
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Surrogates are always written as escapes; a valid pair reads back the same.
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(u >> shift) & 0xF]);
    } else {
      out += base::utf16_to_utf8_lossy(std::u16string_view(&u, 1));
    }
  }
  return out;
}

std::optional<RegValue> make_value(std::string_view type, const std::u16string& data) {
  RegValue value;
  // Each unit becomes two bytes, followed by `terminators` NUL units: REG_MULTI_SZ data "a\0b"
  // gives 61 00 00 00 62 00 00 00 00 00.
  auto text = [&](RegType t, size_t terminators) {
    value.type = t;
    for (char16_t u : data) push_le16(value.data, u);
    for (size_t i = 0; i < terminators; ++i) push_le16(value.data, 0);
  };
  auto number = [&](RegType t, size_t bytes) -> bool {
    const std::string digits = base::utf16_to_utf8_lossy(data);
    uint64_t n = 0;
    // The whole text must be decimal digits, with no sign or spaces; empty text or a value past 64
    // bits fails. "258" as REG_DWORD gives 02 01 00 00.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    value.type = t;
    for (size_t i = 0; i < bytes; ++i) value.data.push_back(static_cast<uint8_t>(n >> (8 * i)));
    return true;
  };
  if (type == "REG_SZ") {
    text(RegType::sz, 1);
  } else if (type == "REG_EXPAND_SZ") {
    text(RegType::expand_sz, 1);
  } else if (type == "REG_MULTI_SZ") {
    text(RegType::multi_sz, 2);
  } else if (type == "REG_DWORD") {
    if (!number(RegType::dword, 4)) return std::nullopt;
  } else if (type == "REG_QWORD") {
    if (!number(RegType::qword, 8)) return std::nullopt;
  } else if (type == "REG_BINARY") {
    const std::string hex = base::utf16_to_utf8_lossy(data);
    // Two hex digits per byte: "0aFF" gives 0A FF, and empty data gives an empty value.
    if (hex.size() % 2 != 0) return std::nullopt;
    value.type = RegType::binary;
    for (size_t i = 0; i < hex.size(); i += 2) {
      const int hi = hex_digit(hex[i]);
      const int lo = hex_digit(hex[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      value.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
  } else {
    // An unknown type word, matched exactly, makes the whole line malformed.
    return std::nullopt;
  }
  return value;
}

class FolderKey final : public RegistryKey {
 public:
  explicit FolderKey(fs::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    // A listing error ends the list early rather than failing the key; is_directory follows links,
    // so a link to a folder counts.
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) subkeys_.push_back(it->path().filename().string());
    }
    // Byte order: "B" sorts before "a", and indexes stay stable for this key object.
    std::sort(subkeys_.begin(), subkeys_.end());
  }

  RegEnumResult enum_subkey(uint32_t index, uint32_t capacity) const override {
    if (index >= subkeys_.size()) return {REG_ERROR_NO_MORE_ITEMS, {}};
    auto name = base::utf8_to_utf16(subkeys_[index]);
    // capacity counts the NUL: a 5-unit name needs capacity 6, and capacity 5 gives
    // REG_ERROR_MORE_DATA.
    if (name.size() >= capacity) return {REG_ERROR_MORE_DATA, {}};
    return {REG_OK, std::move(name)};
  }

  std::unique_ptr<RegistryKey> open_subkey(std::u16string_view name) const override {
    const auto utf8 = base::utf16_to_utf8_lossy(name);
    // A name that is empty, holds a slash, or is . or .. could reach a folder other than a child
    // of this one.
    if (utf8.empty() || utf8.find('/') != std::string::npos || utf8 == "." || utf8 == "..") {
      return nullptr;
    }
    auto dir = dir_ / utf8;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return nullptr;
    return std::make_unique<FolderKey>(std::move(dir));
  }

  std::optional<RegValue> query_value(std::u16string_view name) const override {
    // A missing file reads as no lines; malformed lines are skipped, and the first line whose name
    // matches exactly wins.
    std::ifstream in(dir_ / VALUES_FILE, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      auto parsed = parse_registry_line(line);
      if (parsed && parsed->first == name) return std::move(parsed->second);
    }
    return std::nullopt;
  }

 private:
  fs::path dir_;
  std::vector<std::string> subkeys_;
};

}  // namespace

std::optional<std::pair<std::u16string, RegValue>> parse_registry_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto tab1 = line.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  const auto tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return std::nullopt;
  auto name = unescape(line.substr(tab1 + 1, tab2 - tab1 - 1));
  auto data = unescape(line.substr(tab2 + 1));
  if (!name || !data) return std::nullopt;
  auto value = make_value(line.substr(0, tab1), *data);
  if (!value) return std::nullopt;
  return std::pair{std::move(*name), std::move(*value)};
}

std::string format_registry_line(std::string_view type, std::u16string_view name,
                                 std::u16string_view data) {
  std::string line(type);
  line += '\t';
  line += escape(name);
  line += '\t';
  line += escape(data);
  return line;
}

fs::path FolderRegistry::default_root() {
  // The desktop's conventional data folder; the home folder comes from the user database when
  // HOME is unset.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return fs::path(xdg) / "zorla-registry";
  }
  // Like XDG_DATA_HOME, HOME counts only when absolute; with neither it nor a user entry, the root
  // is /.local/share/zorla-registry.
  fs::path home;
  if (const char* env_home = std::getenv("HOME"); env_home && *env_home == '/') {
    home = env_home;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    home = "/";
  }
  return home / ".local" / "share" / "zorla-registry";
}

// Path "Software\Zorla" under current_user opens root_/HKCU/Software/Zorla; empty components are
// skipped, so doubled or trailing backslashes change nothing, and an empty path opens the root
// folder itself.
std::unique_ptr<RegistryKey> FolderRegistry::open(RegRoot root, std::u16string_view path) const {
  fs::path dir = root_ / (root == RegRoot::current_user ? "HKCU" : "HKLM");
  const auto utf8 = base::utf16_to_utf8_lossy(path);
  size_t start = 0;
  while (start <= utf8.size()) {
    const auto end = std::min(utf8.find('\\', start), utf8.size());
    const auto part = utf8.substr(start, end - start);
    // A ., .. or slash in any part refuses the whole path.
    if (part == "." || part == ".." || part.find('/') != std::string::npos) return nullptr;
    if (!part.empty()) dir /= part;
    start = end + 1;
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return nullptr;
  return std::make_unique<FolderKey>(std::move(dir));
}

std::unique_ptr<Registry> system_registry() {
  return std::make_unique<FolderRegistry>(FolderRegistry::default_root());
}

}  // namespace zorla::platform
