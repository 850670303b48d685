/*
 * Builds a ZIP archive in a temporary file with libzip and returns its bytes. A failed step is
 * reported through gtest, and the build goes on.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include "support/support.hpp"

namespace zorla::test {

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  const auto path = dir.path() / "a.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_TRUE(archive);
  if (!archive) return {};
  for (const auto& [name, content] : files) {
    // With 0 for freep, libzip never frees content, which must stay valid until zip_close writes
    // it.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    // The archive takes the source over only once the file is added.
    const bool added = source && zip_file_add(archive, name.c_str(), source, 0) >= 0;
    EXPECT_TRUE(added) << name;
    if (!added) zip_source_free(source);
  }
  EXPECT_EQ(zip_close(archive), 0);
  return read_file(path);
}

}  // namespace zorla::test
