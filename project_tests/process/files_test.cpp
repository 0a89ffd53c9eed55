#include "fixtures/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/sandbox_home.h"
#include "runner/case_failure.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// The text a set-up step stops the case with, or "" when it did not stop.
template <typename Step>
std::string failure_of(Step&& step) {
  try {
    step();
  } catch (const runner::CaseFailure& failure) {
    return failure.text();
  }
  return "";
}

TEST(Files, WriteReplacesContentByteForByte) {
  const SandboxHome home = make_sandbox_home("/v");
  const fs::path file = home.path() / "deep" / "er" / "drop.md";
  create_dir_all(file.parent_path());
  create_dir_all(file.parent_path());  // an existing directory is no error
  write_file(file, "a much longer first body\n");
  write_file(file, std::string_view("short\0body", 10));
  EXPECT_EQ(read_utf8_file(file), std::string("short\0body", 10));
}

TEST(Files, StepsThatCannotBeDoneStopWithThePlatformError) {
  const SandboxHome home = make_sandbox_home("/v");
  const fs::path file = home.path() / "file";
  write_file(file, "\xff\xfe");
  const std::string root = home.path().string();
  EXPECT_EQ(failure_of([&] { create_dir_all(file / "sub"); }),
            "create directory " + root + "/file/sub: Not a directory (os error 20)");
  EXPECT_EQ(failure_of([&] { write_file(home.path(), "x"); }),
            "write file " + root + ": Is a directory (os error 21)");
  EXPECT_EQ(failure_of([&] { read_utf8_file(home.path() / "missing"); }),
            "read file " + root + "/missing: No such file or directory (os error 2)");
  EXPECT_EQ(failure_of([&] { read_utf8_file(file); }),
            "read UTF-8 text " + root +
                "/file: Invalid or incomplete multibyte or wide character (os error 84)");
}

TEST(Files, ExistenceAndListingLookAtEntriesThemselves) {
  const SandboxHome home = make_sandbox_home("/v");
  fs::create_symlink(home.path() / "nowhere", home.path() / "dangling");
  EXPECT_TRUE(path_exists(home.path() / "dangling"));
  EXPECT_FALSE(path_exists(home.path() / "nowhere"));

  std::vector<fs::path> entries = list_dir(home.path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<fs::path>{home.path() / ".claude", home.path() / "dangling"}));
  EXPECT_TRUE(list_dir(home.path() / "nowhere").empty());
}

}  // namespace
