// A release document's bytes as a release endpoint might send them: the lookup answers a release
// whose address is not empty and whose texts are UTF-8, or one of its two sentences for a
// document it can't use. Nothing else, and it never ends the process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "commands/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorla;
  const auto release = commands::read_release_document({reinterpret_cast<const char*>(data), size});
  if (!release) {
    if (release.error() != "The download server sent something unexpected." &&
        release.error() != "No Windows release has been published yet.") {
      std::abort();
    }
    return 0;
  }
  if (release->url.empty()) std::abort();
  for (const auto* text :
       {&release->version, &release->notes, &release->date, &release->url, &release->signature}) {
    if (!base::is_utf8(*text)) std::abort();
  }
  return 0;
}
