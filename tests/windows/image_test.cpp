// The launcher's resources as Windows reads them from an image linked with its resource script.
#include "platform/win32/windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support.hpp"

namespace zorla::test {
namespace {

// The image sits in the test binaries folder, and every test here opens that same file.
fs::path image() {
  return bin_folder() / "launcher_image.exe";
}

// Returns the whole version resource, or an empty vector when the image has none (size 0) or the
// read fails, so the test's first assertion covers both cases.
std::vector<uint8_t> version_block() {
  const DWORD size = GetFileVersionInfoSizeW(image().c_str(), nullptr);
  std::vector<uint8_t> block(size);
  if (size == 0 || !GetFileVersionInfoW(image().c_str(), 0, size, block.data())) block.clear();
  return block;
}

TEST(LauncherImage, VersionBlock) {
  auto block = version_block();
  ASSERT_FALSE(block.empty());

  void* data = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &data, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(data);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00070000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00070000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &data, &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(data)[0], 0x0000);  // language-neutral
  EXPECT_EQ(static_cast<const WORD*>(data)[1], 1200);    // Unicode

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"CompanyName", L"ZORLAWORKS"}, {L"FileDescription", L"ZORLA Launcher"},
      {L"FileVersion", L"0.1.7"},      {L"ProductName", L"ZORLA Launcher"},
      {L"ProductVersion", L"0.1.7"},
  };
  for (const auto& [name, value] : strings) {
    // The table name is the translation above in hex: language 0000, then code page 1200 written
    // as 04b0.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &data, &length)) << utf8(name);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(data)), value) << utf8(name);
  }
}

class LauncherResources : public ::testing::Test {
 protected:
  // Loaded as a data file and an image resource, the image is mapped for reading without running
  // any of its code.
  void SetUp() override {
    module_ = LoadLibraryExW(image().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }

  // Looks the resource up by numeric id and returns a view into the mapped image, which stays
  // valid only until TearDown frees the module; a missing resource gives an empty view.
  std::string_view resource(const wchar_t* type, WORD id) const {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    return {bytes, SizeofResource(module_, found)};
  }

  HMODULE module_ = nullptr;
};

// Collects each name of the type in the order Windows enumerates them. The vector travels through
// the callback's parameter, and a name that is a string rather than a number is recorded as 0.
std::vector<WORD> resource_ids(HMODULE module, const wchar_t* type) {
  std::vector<WORD> ids;
  EnumResourceNamesW(
      module, type,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) -> BOOL {
        reinterpret_cast<std::vector<WORD>*>(param)->push_back(
            IS_INTRESOURCE(name) ? static_cast<WORD>(reinterpret_cast<uintptr_t>(name)) : 0);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&ids));
  return ids;
}

TEST_F(LauncherResources, ManifestAsksForCommonControlsOnly) {
  EXPECT_EQ(resource_ids(module_, RT_MANIFEST), std::vector<WORD>{1});
  const std::string manifest(resource(RT_MANIFEST, 1));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
  // The manifest must not declare DPI awareness, an execution level or compatibility entries.
  for (const char* absent : {"dpiAware", "requestedExecutionLevel", "compatibility"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
}

TEST_F(LauncherResources, IconGroupHoldsSevenPngSizes) {
  EXPECT_EQ(resource_ids(module_, RT_GROUP_ICON), std::vector<WORD>{32512});
  const auto group = resource(RT_GROUP_ICON, 32512);
  ASSERT_GE(group.size(), 6u);
  // The group header is six bytes and the entry count sits at offset 4; only that low byte is
  // read.
  const auto count = static_cast<size_t>(static_cast<uint8_t>(group[4]));
  ASSERT_EQ(group.size(), 6 + count * sizeof(GroupEntry));
  std::vector<int> sizes;
  for (size_t i = 0; i < count; ++i) {
    GroupEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    // In the icon format a width byte of 0 stands for 256 pixels.
    sizes.push_back(entry.width == 0 ? 256 : entry.width);
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bit_count, 32);
    // Every image in the group must begin with the eight-byte PNG signature.
    EXPECT_EQ(resource(RT_ICON, entry.id).substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8))
        << "size " << sizes.back();
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace
}  // namespace zorla::test
