// The folder the engine gets for its web processes' files: the user's runtime folder when it
// takes a file, else a private folder of the user's alone, with the environment that started
// programs inherit left as it was. GLib reads the runtime folder once per process, so each case
// runs in a fresh child process.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/engine_folders.hpp"
#include "support/support.hpp"

namespace zorla {
namespace {

namespace fs = std::filesystem;

constexpr const char* PROGRAM = "zorla-engine-folders-test";

struct FolderCase {
  const char* name;
  // Sets up the folders below `d` and gives XDG_RUNTIME_DIR (nullopt: unset).
  std::optional<std::string> (*setup)(const fs::path& d);
  // The folder the engine must get, relative to `d` ("" for the runtime folder as set), or
  // nullopt when the build must fail.
  std::optional<std::string> engine;
};

void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << c.name;
}

std::string private_name() {
  return std::string(PROGRAM) + "-engine-" + std::to_string(geteuid());
}

// Finds the engine's folder in this process, with the cache and temporary folders below `d`.
std::expected<void, std::string> settle(const fs::path& d,
                                        const std::optional<std::string>& runtime) {
  g_set_prgname(PROGRAM);
  if (runtime) {
    setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  setenv("XDG_CACHE_HOME", (d / "cache").c_str(), 1);
  setenv("TMPDIR", (d / "tmp").c_str(), 1);
  return shell::gtk::settle_engine_runtime_folder();
}

// What went wrong in the child, or nothing.
std::string run_case(const FolderCase& c, const fs::path& d) {
  const auto runtime = c.setup(d);
  const auto settled = settle(d, runtime);
  const char* after = getenv("XDG_RUNTIME_DIR");
  if (after ? !runtime || *runtime != after : runtime.has_value()) {
    return "the environment changed: " + std::string(after ? after : "(unset)");
  }
  if (!c.engine)
    return settled ? "a folder was found: " + std::string(g_get_user_runtime_dir()) : "";
  if (!settled) return "no folder: " + settled.error();
  const std::string want = c.engine->empty()            ? *runtime
                           : c.engine->starts_with("/") ? *c.engine
                                                        : (d / *c.engine).string();
  if (want != g_get_user_runtime_dir()) {
    return "the engine got " + std::string(g_get_user_runtime_dir()) + ", not " + want;
  }
  struct stat info {};
  if (lstat(want.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return want + " is no folder";
  if (!c.engine->empty() && (info.st_mode & 077) != 0) return want + " is open to others";
  for (const auto& entry : fs::directory_iterator(want)) {
    return "the check left " + entry.path().string();
  }
  return "";
}

class EngineFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(EngineFolder, IsOneThatTakesAFileAndTheEnvironmentStays) {
  const test::TempDir d;
  fs::create_directories(d.path() / "tmp");
  fs::create_directories(d.path() / "cache");
  EXPECT_EXIT(
      {
        const std::string why = run_case(GetParam(), d.path());
        if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
        std::fflush(stderr);
        _exit(why.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // The folder in shared memory is this test's own.
  if (GetParam().engine && GetParam().engine->starts_with("/dev/shm/")) {
    std::error_code ignored;
    fs::remove_all(*GetParam().engine, ignored);
  }
}

const std::string PRIVATE = "tmp/" + private_name();
const std::string SHARED_MEMORY = "/dev/shm/" + private_name();

void make_file(const fs::path& path) {
  std::ofstream{path};
}

// A runtime folder that can't be made: its parent is a file.
std::optional<std::string> unusable_runtime(const fs::path& d) {
  make_file(d / "file");
  return (d / "file" / "run").string();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineFolder,
    testing::Values(FolderCase{"TheRuntimeFolderTakesAFile",
                               [](const fs::path& d) -> std::optional<std::string> {
                                 fs::create_directories(d / "run");
                                 return (d / "run").string();
                               },
                               ""},
                    FolderCase{"TheRuntimeFolderIsAFile",
                               [](const fs::path& d) -> std::optional<std::string> {
                                 make_file(d / "run");
                                 return (d / "run").string();
                               },
                               PRIVATE},
                    // Without a runtime folder the cache folder is the one, and here it is a file.
                    FolderCase{"NoRuntimeFolderAndTheCacheIsAFile",
                               [](const fs::path& d) -> std::optional<std::string> {
                                 fs::remove(d / "cache");
                                 make_file(d / "cache");
                                 return std::nullopt;
                               },
                               PRIVATE},
                    // The private folder of an earlier start is taken again.
                    FolderCase{"ThePrivateFolderOfAnEarlierStart",
                               [](const fs::path& d) -> std::optional<std::string> {
                                 fs::create_directory(d / PRIVATE);
                                 fs::permissions(d / PRIVATE, fs::perms::owner_all);
                                 return unusable_runtime(d);
                               },
                               PRIVATE},
                    // What someone else could have put at the private folder's name is not taken.
                    FolderCase{"ALinkAtThePrivateFoldersName",
                               [](const fs::path& d) -> std::optional<std::string> {
                                 fs::create_directory(d / "elsewhere");
                                 fs::permissions(d / "elsewhere", fs::perms::owner_all);
                                 fs::create_directory_symlink(d / "elsewhere", d / PRIVATE);
                                 return unusable_runtime(d);
                               },
                               SHARED_MEMORY},
                    FolderCase{"AFolderOpenToOthersAtThePrivateFoldersName",
                               [](const fs::path& d) -> std::optional<std::string> {
                                 fs::create_directory(d / PRIVATE);
                                 fs::permissions(d / PRIVATE, fs::perms::all);
                                 return unusable_runtime(d);
                               },
                               SHARED_MEMORY},
                    FolderCase{"AFileAtThePrivateFoldersName",
                               [](const fs::path& d) -> std::optional<std::string> {
                                 make_file(d / PRIVATE);
                                 return unusable_runtime(d);
                               },
                               SHARED_MEMORY}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// In the private folder, what the engine left for the web processes of a launcher that is gone is
// removed; what it keeps for a running one, and anything else, stays.
TEST(EngineFolder, LeftoversOfLaunchersThatAreGoneAreRemoved) {
  const test::TempDir d;
  fs::create_directories(d.path() / "cache");
  const fs::path sandbox = d.path() / PRIVATE / ".flatpak";
  fs::create_directories(sandbox);
  fs::permissions(d.path() / PRIVATE, fs::perms::owner_all);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::vector<std::string> names{"webkit-" + std::to_string(gone) + "-4",
                                       "webkit-" + std::to_string(getpid()) + "-1",
                                       "webkit--" + std::to_string(gone) + "-1", "other"};
  for (const auto& name : names) {
    fs::create_directory(sandbox / name);
    make_file(sandbox / name / "bwrapinfo.json");
  }
  EXPECT_EXIT(_exit(settle(d.path(), unusable_runtime(d.path())) ? 0 : 1),
              testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(sandbox / names[0]));
  for (size_t i = 1; i < names.size(); ++i) {
    EXPECT_TRUE(fs::exists(sandbox / names[i] / "bwrapinfo.json")) << names[i];
  }
}

}  // namespace
}  // namespace zorla
