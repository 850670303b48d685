#include <gtest/gtest.h>

#include "shell/zip_reader.hpp"
#include "support/support.hpp"

namespace zorla::shell {
namespace {

// Archives written by libzip: a small entry it stores and a large one it deflates, in folders.
TEST(ZipReader, ReadsWhatAnotherLibraryWrote) {
  const std::string big(200'000, 'a');
  const std::string archive =
      test::zip_of({{"notes/readme.txt", "hi"}, {"bin\\setup.exe", big}, {"empty", ""}});
  const auto entries = zip_entries(archive);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "notes/readme.txt");
  EXPECT_EQ((*entries)[1].name, "bin\\setup.exe");
  EXPECT_EQ((*entries)[1].method, 8);
  EXPECT_EQ(zip_content(archive, (*entries)[0]), "hi");
  EXPECT_EQ(zip_content(archive, (*entries)[1]), big);
  EXPECT_EQ(zip_content(archive, (*entries)[2]), "");
}

// bsdtar writing to a pipe pads the archive with zeros to a 10 KiB block; unzip reads it.
TEST(ZipReader, BytesAfterTheEndRecordArePassedOver) {
  const std::string archive = test::zip_of({{"setup.exe", "MZ program"}});
  for (const std::string& after : {std::string(10'240, '\0'), std::string("trailing bytes")}) {
    const std::string padded = archive + after;
    const auto entries = zip_entries(padded);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(zip_content(padded, entries->front()), "MZ program");
  }
  // Past the reach of the longest comment, the record is no longer looked for.
  EXPECT_FALSE(zip_entries(archive + std::string(70'000, '\0')));
}

TEST(ZipReader, DamageIsAnErrorNeverACrash) {
  const std::string content(50'000, 'z');
  const std::string archive = test::zip_of({{"setup.exe", content}});
  const auto entries = zip_entries(archive);
  ASSERT_TRUE(entries && entries->size() == 1);
  const ZipEntry entry = entries->front();

  std::string flipped = archive;
  flipped[40] = static_cast<char>(flipped[40] ^ 0x55);  // inside the packed data
  EXPECT_FALSE(zip_content(flipped, entry));

  ZipEntry longer = entry;
  longer.size += 1;  // the stream ends before the announced length
  EXPECT_FALSE(zip_content(archive, longer));
  ZipEntry bomb = entry;
  // Far past what deflate could pack into the data, and past any memory: without the ratio check
  // setting the room aside would throw.
  bomb.size = uint64_t{1} << 62;
  EXPECT_FALSE(zip_content(archive, bomb));
  ZipEntry outside = entry;
  outside.local_header = archive.size() - 10;
  EXPECT_FALSE(zip_content(archive, outside));

  for (const size_t keep : {size_t{0}, size_t{21}, archive.size() / 2, archive.size() - 1}) {
    EXPECT_FALSE(zip_entries(archive.substr(0, keep))) << keep;
  }
  EXPECT_FALSE(zip_entries("MZ" + std::string(100, '\0')));
}

}  // namespace
}  // namespace zorla::shell
