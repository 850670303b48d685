// The update archive reader on any bytes: entries and their content are read or refused, never
// a crash, and content that is read has exactly the length its entry announces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorla::shell;
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  const auto entries = zip_entries(archive);
  if (!entries) return 0;
  for (const auto& entry : *entries) {
    const auto content = zip_content(archive, entry);
    if (content && content->size() != entry.size) std::abort();
  }
  return 0;
}
