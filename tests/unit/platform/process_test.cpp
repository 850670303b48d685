/*
 * Runs real processes through system_process_starter, which looks a bare program name up in the
 * launcher's own folder first, then on the PATH, and never in the current folder; the tests cover
 * arguments, working folder, captured pipes, exit codes and start failures.
 */
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/support.hpp"

namespace zorla::platform {
namespace {

namespace fs = std::filesystem;

// A shell script that records where it ran and what it was given.
std::string recorder(const fs::path& log, std::string_view tag) {
  // The log gets the tag, the working folder, then each argument in brackets, so an empty argument
  // shows as "[]".
  return "#!/bin/sh\n{ echo " + std::string(tag) + "; pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" +
         log.string() + "'\n";
}

TEST(ProcessStart, OwnFolderComesBeforeThePath) {
  test::TempDir own;
  const auto log = own.path() / "log";
  // A script named ls in the own folder shadows the system's ls; "own" in the log shows the own
  // folder was searched first.
  own.write("ls", recorder(log, "own"), true);
  auto starter = system_process_starter(own.path());
  auto result = starter->run({.program = "ls", .args = {"a b", ""}, .working_dir = "/"});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(test::read_file(log), "own\n/\n[a b]\n[]\n");
}

TEST(ProcessStart, FindsProgramsOnThePathAndCapturesOutput) {
  test::TempDir own;
  auto starter = system_process_starter(own.path());
  auto result = starter->run({.program = "sh",
                              .args = {"-c", "printf out; printf err >&2; exit 3"},
                              .capture_output = true,
                              .null_stdin = true});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->out, "out");
  EXPECT_EQ(result->err, "err");
}

TEST(ProcessStart, LargeOutputOnBothPipesDoesNotBlock) {
  test::TempDir own;
  auto starter = system_process_starter(own.path());
  // With 300000 bytes on each pipe, the output is larger than a typical pipe buffer, so reading
  // one pipe to its end before the other would block.
  auto result = starter->run(
      {.program = "sh",
       .args = {"-c", "head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero"},
       .capture_output = true});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out.size(), 300000u);
  EXPECT_EQ(result->err.size(), 300000u);
}

TEST(ProcessStart, FailuresUseTheSystemsWords) {
  test::TempDir own;
  auto starter = system_process_starter(own.path());
  // A bare name found nowhere gives "program not found", a missing path gives the system's error
  // text, and a missing working folder gives error code 2.
  auto missing = starter->start({.program = "zorla-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "program not found");

  auto bad_path = starter->start({.program = (own.path() / "nothing.exe").string()});
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().text, "No such file or directory (os error 2)");

  auto bad_dir = starter->run({.program = "true", .working_dir = "/no/such/folder"});
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error().code, 2);
}

TEST(ProcessStart, DeathBySignalReadsAsNegative) {
  test::TempDir own;
  auto starter = system_process_starter(own.path());
  auto result = starter->run({.program = "sh", .args = {"-c", "kill -SEGV $$"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, -11);
}

TEST(ProcessStart, TheCurrentFolderIsNeverSearched) {
  test::TempDir own, cwd;
  cwd.write("zorla-here-only", "#!/bin/sh\nexit 0\n", true);
  const auto before = fs::current_path();
  fs::current_path(cwd.path());
  auto starter = system_process_starter(own.path());
  auto result = starter->run({.program = "zorla-here-only"});
  // The folder is restored before the asserts, since a failed ASSERT returns at once and would
  // leave the process in the temporary folder.
  fs::current_path(before);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "program not found");
}

}  // namespace
}  // namespace zorla::platform
