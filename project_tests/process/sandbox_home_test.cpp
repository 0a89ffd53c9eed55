#include "fixtures/sandbox_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "fixtures/agent_names.h"
#include "fixtures/files.h"
#include "fixtures/tool_command.h"
#include "runner/case_failure.h"
#include "test_support.h"

using namespace fixtures;
using namespace process_tests;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

TEST(SandboxHome, FreshHomeHoldsExactlyTheHostFixtureFiles) {
  const SandboxHome home = make_sandbox_home("/opt/vesk/bin/vesk");
  EXPECT_TRUE(home.path().is_absolute());
  EXPECT_EQ(home.path().parent_path(), system_temp_dir());
  struct stat status {};
  ASSERT_EQ(::stat(home.path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  const std::map<std::string, std::string> expected = {
      {".claude", "dir"},
      {".claude/plugins", "dir"},
      {".claude/settings.json",
       R"({"env":{"VESK":"/opt/vesk/bin/vesk","LIVE":"/opt/vesk/bin/vesk live"},"hooks":{}})"},
      {".claude/LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})"},
  };
  EXPECT_EQ(tree_of(home.path()), expected);
}

TEST(SandboxHome, SettingsSpellBackslashesAsSlashes) {
  struct Case {
    std::string_view tool;
    std::string_view in_settings;
  };
  for (const Case& c : {Case{R"(C:\x\vesk.exe)", "C:/x/vesk.exe"},
                        Case{R"(\\server\share\vesk)", "//server/share/vesk"},
                        Case{"/usr/local/bin/vesk", "/usr/local/bin/vesk"}}) {
    const SandboxHome home = make_sandbox_home(c.tool);
    const std::string form(c.in_settings);
    EXPECT_EQ(read_utf8_file(home.path() / ".claude/settings.json"),
              R"({"env":{"VESK":")" + form + R"(","LIVE":")" + form + R"( live"},"hooks":{}})")
        << c.tool;
  }
}

TEST(SandboxHome, ReleaseRemovesEverythingAndMovesKeepOneOwner) {
  fs::path root;
  {
    SandboxHome first = make_sandbox_home("/v");
    root = first.path();
    SandboxHome second = std::move(first);
    EXPECT_TRUE(first.path().empty());
    EXPECT_EQ(second.path(), root);
    SandboxHome third = make_sandbox_home("/v");
    const fs::path replaced = third.path();
    third = std::move(second);  // the home it held is released at once
    EXPECT_FALSE(path_exists(replaced));
    EXPECT_TRUE(path_exists(root / ".claude/settings.json"));
  }
  EXPECT_FALSE(path_exists(root));
}

// Run by a user that permissions do stop, so that the sealed directories the
// child leaves must really be opened up before they can be emptied; a link
// out of the tree must be removed without touching what it points to.
TEST(SandboxHome, ReleaseAsUnprivilegedUserLeavesNoTraceAndSparesLinkTargets) {
  const SandboxHome scratch = make_sandbox_home("/v");
  const fs::path temp = scratch.path() / "tmp";
  const fs::path outside = scratch.path() / "outside";
  create_dir_all(temp);
  create_dir_all(outside / "kept");
  write_file(outside / "kept" / "file", "precious");
  ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0);
  // The unprivileged user needs a way into the scratch directory and to the helper.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const fs::path helper_copy = scratch.path() / "helper";
  fs::copy_file(helper_path(), helper_copy);
  ASSERT_EQ(::chmod(helper_copy.c_str(), 0755), 0);

  ToolCommand command("/usr/bin/setpriv");
  command.env("TMPDIR", temp.string())
      .args({"--reuid=65534", "--regid=65534", "--clear-groups", helper_copy.string(),
             "sandbox-lifecycle", outside.string()})
      .timeout(30s);
  const CommandResult result = run(std::move(command));
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_TRUE(result.standard_output.starts_with("removed " + temp.string() + "/"))
      << result.standard_output;
  EXPECT_TRUE(list_dir(temp).empty());
  EXPECT_EQ(read_utf8_file(outside / "kept" / "file"), "precious");
}

TEST(SandboxHome, ReleaseFollowsNoLinkAndEmptiesSealedDirectories) {
  const SandboxHome scratch = make_sandbox_home("/v");
  const fs::path outside = scratch.path() / "outside";
  create_dir_all(outside / "sub");
  write_file(outside / "sub" / "file", "precious");
  fs::path root;
  {
    const SandboxHome home = make_sandbox_home("/v");
    root = home.path();
    create_dir_all(root / "a" / "b" / "c");
    write_file(root / "a" / "b" / "c" / "f", "x");
    fs::create_directory_symlink(outside, root / "a" / "to_dir");
    fs::create_symlink(outside / "sub" / "file", root / "a" / "to_file");
    fs::create_symlink(root / "missing", root / "dangling");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((root / "a" / "b" / "c").c_str(), 0), 0);
    ASSERT_EQ(::chmod((root / "a" / "b").c_str(), 0500), 0);
  }
  EXPECT_FALSE(path_exists(root));
  EXPECT_EQ(tree_of(outside),
            (std::map<std::string, std::string>{{"sub", "dir"}, {"sub/file", "precious"}}));
}

TEST(SandboxHome, FailedSetUpStopsWithThePlatformErrorAndLeavesNoRoot) {
  const SandboxHome scratch = make_sandbox_home("/v");
  // A temporary directory that is a file: the root cannot be made at all.
  const fs::path file = scratch.path() / "a-file";
  write_file(file, "");
  try {
    make_sandbox_home_in(file, "/v");
    ADD_FAILURE() << "a home was made inside a file";
  } catch (const runner::CaseFailure& failure) {
    EXPECT_EQ(failure.text(), "create temporary directory " + file.string() +
                                  "/file-drop-home-XXXXXX: Not a directory (os error 20)");
  }

  // Writing the settings file fails once the root exists (no room for any
  // byte): the helper makes its home under TMPDIR with file sizes limited to 0.
  const fs::path temp = scratch.path() / "tmp";
  create_dir_all(temp);
  ToolCommand command = helper("sandbox-without-room");
  command.env("TMPDIR", temp.string()).timeout(30s);
  const CommandResult result = run(std::move(command));
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  const std::regex expected("write file " + temp.string() +
                            "/file-drop-home-[^/]{6}/\\.claude/settings\\.json: File too large "
                            "\\(os error 27\\)");
  EXPECT_TRUE(std::regex_match(result.standard_output, expected)) << result.standard_output;
  EXPECT_TRUE(list_dir(temp).empty());
}

TEST(AgentName, IsPrefixPidAndNanosecondsAndChangesWithTheClock) {
  const std::string first = unique_agent_name("scan1");
  std::this_thread::sleep_for(2ms);
  const std::string second = unique_agent_name("scan1");
  EXPECT_NE(first, second);
  const std::regex shape("scan1-" + std::to_string(::getpid()) + "-[1-9][0-9]{18}");
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_TRUE(std::regex_match(second, shape)) << second;
  EXPECT_LT(first, second);  // same width until the year 2286
}

TEST(DropFile, PathIsInTheClaudeDirectoryAndTouchesNothing) {
  const fs::path work = "/nonexistent/sandbox/work";
  EXPECT_EQ(drop_file_path(work, "scan1-1-2", "commune"),
            fs::path("/nonexistent/sandbox/work/.claude/scan1-1-2-commune.md"));
  EXPECT_FALSE(path_exists(work));
}

}  // namespace
