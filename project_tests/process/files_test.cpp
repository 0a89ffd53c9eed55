/*
 * Checks the fixtures' file helpers: directory creation, whole-file writes, UTF-8 reads, existence
 * checks, listings and reads confined below a sandbox root. Each test works in a throwaway home
 * from make_sandbox_home. It checks either the result, or the exact text of the
 * runner::CaseFailure that stops the case, which failure_of turns into a string. The texts take
 * the form "<action> <path>: <system message> (os error N)". One test also checks that each
 * failure records the test line that called the helper, not a line inside the fixtures.
 */
#include "fixtures/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <functional>
#include <variant>

#include "fixtures/failure_text.h"
#include "fixtures/sandbox_home.h"
#include "fixtures/scenario_steps.h"
#include "runner/case_failure.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// The text a set-up step stops the case with, or "" when it did not stop.
template <typename Step>
std::string failure_of(Step&& step) {
  // Only CaseFailure is caught, so any other exception escapes and fails the test.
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
  // The second, shorter body must replace the first completely, with its embedded null byte kept.
  write_file(file, std::string_view("short\0body", 10));
  EXPECT_EQ(read_utf8_file(file), std::string("short\0body", 10));
}

TEST(Files, StepsThatCannotBeDoneStopWithThePlatformError) {
  const SandboxHome home = make_sandbox_home("/v");
  const fs::path file = home.path() / "file";
  // These bytes are not valid UTF-8, so the UTF-8 read below fails with os error 84.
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

// A failure is shown at the line that asked for the step, not inside the
// fixtures, whichever step or assertion stops the case.
TEST(Files, AStepThatStopsTheCaseNamesTheLineThatCalledIt) {
  SandboxHome home = make_sandbox_home("/v");
  const fs::path file = home.path() / "file";
  write_file(file, "\xff");
  write_file(home.path() / "work", "");
  // A link that points to itself, so looking up anything through it fails with too many levels of
  // links.
  fs::create_symlink(home.path() / "loop", home.path() / "loop");
  const std::variant<int, OsError> refused = OsError{2, "spawn", "/x"};
  const struct {
    unsigned line;
    std::function<void()> step;
  } steps[] = {
      {__LINE__, [&] { create_dir_all(file / "sub"); }},
      {__LINE__, [&] { write_file(home.path(), "x"); }},
      {__LINE__, [&] { read_utf8_file(file); }},
      {__LINE__, [&] { read_utf8_file_below(home.path(), home.path() / "missing"); }},
      {__LINE__, [&] { path_exists(home.path() / "loop" / "x"); }},
      {__LINE__, [&] { make_sandbox_home_in(home.path() / "missing", "/v"); }},
      {__LINE__, [&] { make_work_dir(home); }},
      {__LINE__, [&] { write_drop(home, file, "a", "commune", "x"); }},
      {__LINE__, [&] { fail("x"); }},
      {__LINE__, [&] { assert_equal("a", "b", "m"); }},
      {__LINE__, [&] { must_succeed(refused, "t"); }},
  };
  for (const auto& step : steps) {
    try {
      step.step();
      // Reaching this line means the step returned instead of throwing.
      ADD_FAILURE() << "the step on line " << step.line << " did not stop the case";
    } catch (const runner::CaseFailure& failure) {
      EXPECT_EQ(failure.where().line(), step.line);
      EXPECT_STREQ(failure.where().file_name(), __FILE__) << "line " << step.line;
    }
  }
}

TEST(Files, ExistenceAndListingLookAtEntriesThemselves) {
  const SandboxHome home = make_sandbox_home("/v");
  fs::create_symlink(home.path() / "nowhere", home.path() / "dangling");
  // Existence is judged on the link itself: a dangling link exists, and its missing target does
  // not.
  EXPECT_TRUE(path_exists(home.path() / "dangling"));
  EXPECT_FALSE(path_exists(home.path() / "nowhere"));

  std::vector<fs::path> entries = list_dir(home.path());
  std::sort(entries.begin(), entries.end());
  // ".claude" is there because make_sandbox_home creates it. A directory that does not exist lists
  // as empty rather than stopping the case.
  EXPECT_EQ(entries, (std::vector<fs::path>{home.path() / ".claude", home.path() / "dangling"}));
  EXPECT_TRUE(list_dir(home.path() / "nowhere").empty());
}

// What a tool leaves is read only when it is a regular file reached without
// a link below the sandbox root; anything else stops the case at once, with
// an error that names what was found, and never blocks.
TEST(Files, ReadBelowTheRootTakesOnlyARegularFileReachedWithoutLinks) {
  const SandboxHome scratch = make_sandbox_home("/v");
  const fs::path root = scratch.path() / "sandbox";
  const fs::path outside = scratch.path() / "outside.md";
  write_file(outside, "outside text");
  create_dir_all(root / "store" / "tracked");
  write_file(root / "store" / "tracked" / "regular.md", "inside text");
  // Besides a regular file, the tree holds a FIFO, a character device, a directory, links to
  // /dev/zero and to a file outside the root, and a directory link in the middle of a path.
  ASSERT_EQ(::mkfifo((root / "store" / "tracked" / "fifo.md").c_str(), 0600), 0);
  ASSERT_EQ(
      ::mknod((root / "store" / "tracked" / "device.md").c_str(), S_IFCHR | 0600, ::makedev(1, 3)),
      0);
  create_dir_all(root / "store" / "tracked" / "directory.md");
  fs::create_symlink("/dev/zero", root / "store" / "tracked" / "zeros.md");
  fs::create_symlink(outside, root / "store" / "tracked" / "outside.md");
  fs::create_directory_symlink(root / "store" / "tracked", root / "store" / "linked");

  EXPECT_EQ(read_utf8_file_below(root, root / "store" / "tracked" / "regular.md"), "inside text");
  struct Case {
    fs::path file;
    std::string error;
  };
  for (const Case& c : {
           // Special files are named in parentheses. Any link, whether last in the path or part
           // way along it, gives os error 40.
           Case{"store/tracked/fifo.md", "read file (a FIFO) %: Invalid argument (os error 22)"},
           Case{"store/tracked/device.md",
                "read file (a character device) %: Invalid argument (os error 22)"},
           Case{"store/tracked/directory.md", "read file %: Is a directory (os error 21)"},
           Case{"store/tracked/zeros.md",
                "read file (a symbolic link) %: Too many levels of symbolic links (os error 40)"},
           Case{"store/tracked/outside.md",
                "read file (a symbolic link) %: Too many levels of symbolic links (os error 40)"},
           Case{"store/linked/regular.md",
                "read file (a symbolic link) %: Too many levels of symbolic links (os error 40)"},
           Case{"store/tracked/missing.md", "read file %: No such file or directory (os error 2)"},
       }) {
    const fs::path file = root / c.file;
    std::string expected = c.error;
    // The '%' placeholder becomes the full path that was read.
    expected.replace(expected.find('%'), 1, file.string());
    EXPECT_EQ(failure_of([&] { read_utf8_file_below(root, file); }), expected);
  }
}

// Only "no such entry" is absent; an entry that cannot be looked at is no
// proof that it is gone.
TEST(Files, ExistenceErrorsOtherThanNoSuchEntryStopTheCase) {
  const SandboxHome home = make_sandbox_home("/v");
  const fs::path root = home.path();
  write_file(root / "file", "");
  fs::create_symlink("loop", root / "loop");
  EXPECT_FALSE(path_exists(root / "missing" / "x"));
  // A regular file used as a parent also counts as absent rather than as an error.
  EXPECT_FALSE(path_exists(root / "file" / "x"));
  EXPECT_EQ(
      failure_of([&] { path_exists(root / "loop" / "x"); }),
      "look up " + root.string() + "/loop/x: Too many levels of symbolic links (os error 40)");
}

}  // namespace
