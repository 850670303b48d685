// Reading a ZIP archive held in memory, enough for the self-update: the entries in the order of
// the archive's directory, and the content of one (stored or deflated). Every offset and size is
// checked against the archive, and content is checked against its length and CRC-32.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zorla::shell {

struct ZipEntry {
  std::string name;  // as stored: any separators, any characters
  uint16_t flags = 0;
  uint16_t method = 0;  // 0: stored, 8: deflated
  uint32_t crc = 0;
  uint64_t packed_size = 0;
  uint64_t size = 0;
  uint64_t local_header = 0;
};

// The archive's entries; an error text when it is no ZIP archive this reader understands
// (ZIP64 archives are refused: an update installer stays below 4 GiB).
std::expected<std::vector<ZipEntry>, std::string> zip_entries(std::string_view archive);

// The content of `entry`; an error text when it is encrypted, packed in another way, or damaged.
std::expected<std::string, std::string> zip_content(std::string_view archive,
                                                    const ZipEntry& entry);

}  // namespace zorla::shell
