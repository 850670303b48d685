// Where the web engine keeps the small files that each of its sandboxed web processes needs.
#pragma once

#include <expected>
#include <string>

namespace zorla::shell::gtk {

// The engine writes a small file for each web process it starts in the user's runtime folder,
// which is the cache folder when no runtime folder is set; where that file can't be written, no
// web process ever starts and the window stays blank. So where that folder can't take a file,
// the engine is given a private folder of this user's that can: under the temporary folder, or
// else in shared memory. The environment that the programs the launcher starts inherit is left as
// it was. Must run before anything in the process asks for the runtime folder. Fails with the
// reason for each folder tried when none can take a file.
std::expected<void, std::string> settle_engine_runtime_folder();

}  // namespace zorla::shell::gtk
