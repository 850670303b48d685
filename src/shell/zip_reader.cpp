#include "shell/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace zorla::shell {

namespace {

constexpr uint32_t END_SIGNATURE = 0x06054b50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr size_t END_SIZE = 22;
constexpr size_t CENTRAL_SIZE = 46;
constexpr size_t LOCAL_SIZE = 30;
constexpr size_t MAX_COMMENT = 0xFFFF;

constexpr const char* UNREADABLE = "the update archive is unreadable";

// Little-endian numbers at `at`; the caller has checked that they lie inside the text.
uint32_t read16(std::string_view bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}
uint32_t read32(std::string_view bytes, size_t at) {
  return read16(bytes, at) | read16(bytes, at + 2) << 16;
}

bool fits(std::string_view bytes, uint64_t at, uint64_t size) {
  return at <= bytes.size() && size <= bytes.size() - at;
}

}  // namespace

std::expected<std::vector<ZipEntry>, std::string> zip_entries(std::string_view archive) {
  if (archive.size() < END_SIZE) return std::unexpected(UNREADABLE);
  // The end record sits at the very end, before a comment of at most 64 KiB. Some writers pad
  // the archive after it (bsdtar writing to a pipe fills a 10 KiB block), so when no record's
  // comment reaches exactly to the end, the last record whose comment fits is taken, as unzip
  // takes it.
  const size_t highest = archive.size() - END_SIZE;
  const size_t lowest = highest > MAX_COMMENT ? highest - MAX_COMMENT : 0;
  std::optional<size_t> padded;
  std::optional<size_t> exact;
  for (size_t at = highest + 1; at-- > lowest && !exact;) {
    if (read32(archive, at) != END_SIGNATURE) continue;
    const size_t after = archive.size() - at - END_SIZE;
    const size_t comment = read16(archive, at + 20);
    if (comment == after) {
      exact = at;
    } else if (comment < after && !padded) {
      padded = at;
    }
  }
  if (!exact && !padded) return std::unexpected(UNREADABLE);
  const size_t end = exact ? *exact : *padded;
  const uint32_t count = read16(archive, end + 10);
  const uint64_t directory_size = read32(archive, end + 12);
  const uint64_t directory = read32(archive, end + 16);
  if (count == 0xFFFF || directory == 0xFFFFFFFF || !fits(archive, directory, directory_size)) {
    return std::unexpected(UNREADABLE);
  }
  std::vector<ZipEntry> entries;
  size_t at = directory;
  for (uint32_t i = 0; i < count; ++i) {
    if (!fits(archive, at, CENTRAL_SIZE) || read32(archive, at) != CENTRAL_SIGNATURE) {
      return std::unexpected(UNREADABLE);
    }
    ZipEntry entry;
    entry.flags = static_cast<uint16_t>(read16(archive, at + 8));
    entry.method = static_cast<uint16_t>(read16(archive, at + 10));
    entry.crc = read32(archive, at + 16);
    entry.packed_size = read32(archive, at + 20);
    entry.size = read32(archive, at + 24);
    const size_t name_size = read16(archive, at + 28);
    const size_t extra_size = read16(archive, at + 30);
    const size_t comment_size = read16(archive, at + 32);
    entry.local_header = read32(archive, at + 42);
    if (entry.packed_size == 0xFFFFFFFF || entry.size == 0xFFFFFFFF ||
        entry.local_header == 0xFFFFFFFF ||
        !fits(archive, at + CENTRAL_SIZE, name_size + extra_size + comment_size)) {
      return std::unexpected(UNREADABLE);
    }
    entry.name = std::string(archive.substr(at + CENTRAL_SIZE, name_size));
    entries.push_back(std::move(entry));
    at += CENTRAL_SIZE + name_size + extra_size + comment_size;
  }
  return entries;
}

std::expected<std::string, std::string> zip_content(std::string_view archive,
                                                    const ZipEntry& entry) {
  if ((entry.flags & 1) != 0) return std::unexpected("the update archive is encrypted");
  if (entry.method != 0 && entry.method != 8) return std::unexpected(UNREADABLE);
  const uint64_t local = entry.local_header;
  if (!fits(archive, local, LOCAL_SIZE) || read32(archive, local) != LOCAL_SIGNATURE) {
    return std::unexpected(UNREADABLE);
  }
  const uint64_t data =
      local + LOCAL_SIZE + read16(archive, local + 26) + read16(archive, local + 28);
  if (!fits(archive, data, entry.packed_size)) return std::unexpected(UNREADABLE);
  const std::string_view packed = archive.substr(data, entry.packed_size);

  // Deflate packs at most about 1032 to 1; an entry announcing more than that is damaged, and no
  // memory is set aside for it.
  constexpr uint64_t MAX_RATIO = 1032;
  if (entry.method == 8 && entry.size / MAX_RATIO > entry.packed_size) {
    return std::unexpected(UNREADABLE);
  }
  std::string content;
  if (entry.method == 0) {
    if (entry.packed_size != entry.size) return std::unexpected(UNREADABLE);
    content = packed;
  } else {
    // The announced length is all the room there is: a stream that would inflate past it is
    // damaged, however large it wants to become.
    content.resize(entry.size);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::unexpected(UNREADABLE);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.next_out = reinterpret_cast<Bytef*>(content.data());
    uint64_t in_left = packed.size();
    uint64_t out_left = content.size();
    int result = Z_OK;
    while (result == Z_OK) {
      // zlib counts in 32 bits; larger pieces go in turns.
      const uInt in_now = static_cast<uInt>(std::min<uint64_t>(in_left, UINT_MAX));
      const uInt out_now = static_cast<uInt>(std::min<uint64_t>(out_left, UINT_MAX));
      stream.avail_in = in_now;
      stream.avail_out = out_now;
      result = inflate(&stream, Z_NO_FLUSH);
      in_left -= in_now - stream.avail_in;
      out_left -= out_now - stream.avail_out;
      if (result == Z_OK && stream.avail_in == in_now && stream.avail_out == out_now) break;
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END || out_left != 0) return std::unexpected(UNREADABLE);
  }
  const uLong crc =
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()), content.size());
  if (crc != entry.crc) return std::unexpected(UNREADABLE);
  return content;
}

}  // namespace zorla::shell
