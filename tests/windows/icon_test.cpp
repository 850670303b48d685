/*
 * Tests the reading of a program's default window icon by writing icon resources into a copy of a
 * probe program, running that copy as a child and parsing the report file it leaves.
 * IconImage::resource builds each image's bytes, and probe_with_icon stores them as RT_ICON
 * entries plus one RT_GROUP_ICON directory under DEFAULT_ICON_ID. read_icon runs the copy with the
 * arguments "icon" and a report path, then turns the report into a ReadIcon. The tests compare the
 * result with the system icon size from icon_metric.
 */
#include "platform/win32/windows.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.hpp"
#include "support.hpp"

namespace zorla::platform {
namespace {

namespace fs = std::filesystem;

using test::GroupEntry;
using test::TempFolder;
using test::utf8;

constexpr WORD DEFAULT_ICON_ID = 32512;

// The field order is the byte order in which resource() writes each pixel, blue first.
struct Bgra {
  uint8_t b, g, r, a;
};

// One icon image in the resource form: a bitmap header, the colour rows bottom-up, then the 1-bit
// mask rows, each padded to 4 bytes.
struct IconImage {
  int size;
  std::vector<Bgra> pixels;     // size * size, top row first
  std::vector<bool> mask_bits;  // set: transparent

  std::vector<uint8_t> resource() const {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = size;
    // An icon image's header height counts the colour rows and the mask rows together, so it is
    // twice the image height.
    header.biHeight = size * 2;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    std::vector<uint8_t> data(reinterpret_cast<const uint8_t*>(&header),
                              reinterpret_cast<const uint8_t*>(&header) + sizeof header);
    // Pixels are stored top row first, so walking y downward writes the rows bottom-up as the
    // resource form needs.
    for (int y = size - 1; y >= 0; --y) {
      for (int x = 0; x < size; ++x) {
        const Bgra& p = pixels[static_cast<size_t>(y * size + x)];
        data.insert(data.end(), {p.b, p.g, p.r, p.a});
      }
    }
    // Each 1-bit mask row is padded to a multiple of 4 bytes: size 32 gives (32+31)/32*4 = 4
    // bytes, and size 48 gives 79/32*4 = 8 bytes.
    const int stride = (size + 31) / 32 * 4;
    for (int y = size - 1; y >= 0; --y) {
      std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
      for (int x = 0; x < size; ++x) {
        // The leftmost pixel takes the high bit of its byte: x = 9 sets 0x40 in row[1].
        if (mask_bits[static_cast<size_t>(y * size + x)]) row[x / 8] |= 0x80 >> (x % 8);
      }
      data.insert(data.end(), row.begin(), row.end());
    }
    return data;
  }
};

IconImage filled(int size, Bgra colour, bool transparent_mask) {
  const auto count = static_cast<size_t>(size * size);
  return {size, std::vector<Bgra>(count, colour), std::vector<bool>(count, transparent_mask)};
}

// A copy of the probe with `images` as its icon group 32512 (none: no icon at all), written into
// the file by the system's own resource updater.
fs::path probe_with_icon(const TempFolder& temp, const std::vector<IconImage>& images) {
  const auto copy = temp.path() / "icon probe.exe";
  fs::copy_file(test::bin_folder() / "report_probe.exe", copy);
  if (images.empty()) return copy;
  HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
  EXPECT_NE(update, nullptr);
  const WORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  // The group header is three little-endian words: reserved 0, type 1 for icons, then the image
  // count, which fits in one byte only up to 255 images.
  std::vector<uint8_t> group = {0, 0, 1, 0, static_cast<uint8_t>(images.size()), 0};
  // Each image's RT_ICON id is also the id its directory entry gives, so the two must advance
  // together.
  WORD id = 1;
  for (const auto& image : images) {
    auto data = image.resource();
    EXPECT_TRUE(UpdateResourceW(update, RT_ICON, MAKEINTRESOURCEW(id), language, data.data(),
                                static_cast<DWORD>(data.size())));
    // The entry repeats the image's size, bit count and byte length, and points at the RT_ICON
    // just written through id.
    const GroupEntry entry{static_cast<BYTE>(image.size),
                           static_cast<BYTE>(image.size),
                           0,
                           0,
                           1,
                           32,
                           static_cast<DWORD>(data.size()),
                           id};
    const auto* raw = reinterpret_cast<const uint8_t*>(&entry);
    group.insert(group.end(), raw, raw + sizeof entry);
    ++id;
  }
  EXPECT_TRUE(UpdateResourceW(update, RT_GROUP_ICON, MAKEINTRESOURCEW(DEFAULT_ICON_ID), language,
                              group.data(), static_cast<DWORD>(group.size())));
  // Passing FALSE writes the pending changes into the copy instead of discarding them.
  EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
  return copy;
}

struct ReadIcon {
  bool present = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// The icon as the program at `program` reads it from itself.
ReadIcon read_icon(const fs::path& program) {
  TempFolder temp;
  const auto report = temp.path() / "icon.txt";
  auto result =
      system_process_starter({})->run({.program = utf8(program), .args = {"icon", utf8(report)}});
  EXPECT_TRUE(result) << result.error().text;
  if (result) {
    EXPECT_EQ(result->exit_code, 0);
  }
  std::ifstream in(report);
  std::string first;
  in >> first;
  ReadIcon icon;
  // A missing or unreadable report, or the word "none", leaves present false.
  if (!in || first == "none") return icon;
  std::string hex;
  icon.width = static_cast<uint32_t>(std::stoul(first));
  in >> icon.height >> hex;
  icon.present = true;
  // Hex digits are read in pairs, so an odd trailing digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    icon.rgba.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return icon;
}

uint32_t icon_metric() {
  const int metric = GetSystemMetrics(SM_CXICON);
  // A metric below 1 falls back to 32 so the tests still have a size to build and check.
  return metric < 1 ? 32 : static_cast<uint32_t>(metric);
}

TEST(DefaultWindowIcon, TakesTheSystemSizeAndTurnsBgraIntoRgba) {
  const int size = static_cast<int>(icon_metric());
  // The mask says transparent everywhere; with alpha in the colours it must not be used.
  auto wanted = filled(size, {0x33, 0x22, 0x11, 0xff}, true);
  // Pixel 1 gets a half alpha, so its value checks per-pixel alpha rather than one value for the
  // whole image.
  wanted.pixels[1] = {0x30, 0x20, 0x10, 0x80};
  TempFolder temp;
  // The 16 and 48 images surround the system-size one, so only the right choice yields its
  // colours.
  const auto program = probe_with_icon(
      temp, {filled(16, {1, 2, 3, 0xff}, false), wanted, filled(48, {4, 5, 6, 0xff}, false)});

  const auto icon = read_icon(program);
  ASSERT_TRUE(icon.present);
  EXPECT_EQ(icon.width, icon_metric());
  EXPECT_EQ(icon.height, icon_metric());
  ASSERT_EQ(icon.rgba.size(), icon.width * icon.height * 4);
  // These 12 bytes are the first three top-row pixels, with each BGRA value from the resource
  // turned into RGBA.
  EXPECT_EQ(std::vector<uint8_t>(icon.rgba.begin(), icon.rgba.begin() + 12),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xff, 0x10, 0x20, 0x30, 0x80, 0x11, 0x22, 0x33,
                                  0xff}));
}

TEST(DefaultWindowIcon, AllZeroAlphaTakesTransparencyFromTheMask) {
  const int size = static_cast<int>(icon_metric());
  auto image = filled(size, {0x33, 0x22, 0x11, 0}, false);
  // Every third pixel is masked, so the expected alpha is 0 there and 255 elsewhere, while the red
  // byte stays 0x11.
  for (size_t i = 0; i < image.mask_bits.size(); ++i) image.mask_bits[i] = (i % 3) == 0;
  TempFolder temp;
  const auto icon = read_icon(probe_with_icon(temp, {image}));
  ASSERT_TRUE(icon.present);
  ASSERT_EQ(icon.rgba.size(), image.pixels.size() * 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint8_t alpha = image.mask_bits[i] ? 0 : 255;
    ASSERT_EQ(icon.rgba[i * 4 + 3], alpha) << "pixel " << i;
    ASSERT_EQ(icon.rgba[i * 4], 0x11) << "pixel " << i;
  }
}

TEST(DefaultWindowIcon, NoResourceMeansNoIcon) {
  TempFolder temp;
  EXPECT_FALSE(read_icon(probe_with_icon(temp, {})).present);
}

// The launcher's own icon group holds PNG images; the one at the system size is read.
TEST(DefaultWindowIcon, ReadsTheLaunchersPngIcon) {
  const auto icon = read_icon(test::bin_folder() / "launcher_image.exe");
  ASSERT_TRUE(icon.present);
  EXPECT_EQ(icon.width, icon_metric());
  EXPECT_EQ(icon.height, icon_metric());
  ASSERT_EQ(icon.rgba.size(), icon.width * icon.height * 4);
  bool opaque_somewhere = false;
  // Alpha sits at every fourth byte; one fully opaque pixel shows the PNG image was decoded.
  for (size_t i = 3; i < icon.rgba.size(); i += 4) opaque_somewhere |= icon.rgba[i] == 255;
  EXPECT_TRUE(opaque_somewhere);
}

}  // namespace
}  // namespace zorla::platform
