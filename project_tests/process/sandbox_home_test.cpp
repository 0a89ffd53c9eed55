/*
 * Tests the sandbox home, a private temporary directory made per case with fixture settings and
 * released when its owner goes. The tests check what a fresh home holds, how the tool path is
 * written into the settings, and that a move leaves one owner. Release must clear sealed
 * directories, links, FIFOs and chains deeper than the descriptor limit, and must stop at mounts.
 * Other tests cover setup failures, the keep policy with its replay script, and notes about leaked
 * processes. Some cases run the helper child under another user, or with TMPDIR and file-size
 * limits, so that the fixture's own code runs in a separate process.
 */
#include "fixtures/sandbox_home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>
#include <thread>

#include "fixtures/agent_names.h"
#include "fixtures/files.h"
#include "fixtures/kept_sandbox.h"
#include "fixtures/scenario_steps.h"
#include "fixtures/tool_command.h"
#include "fixtures/tree_removal.h"
#include "posix/unique_fd.h"
#include "runner/case_failure.h"
#include "test_support.h"
#include "test_support/json.h"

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
  // Only the owner may enter the home, whatever the umask.
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  // Maps each path relative to the home to "dir", or to the file's exact contents. The settings
  // hold the tool path twice, the second time followed by " live".
  const std::map<std::string, std::string> expected = {
      {".claude", "dir"},
      {".claude/plugins", "dir"},
      {".claude/settings.json",
       R"({"env":{"VESK":"/opt/vesk/bin/vesk","LIVE":"/opt/vesk/bin/vesk live"},"hooks":{}})"},
      {".claude/LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})"},
  };
  EXPECT_EQ(tree_of(home.path()), expected);
}

TEST(SandboxHome, SettingsSpellBackslashesAsSlashesAndStayValidJson) {
  struct Case {
    std::string_view tool;
    std::string_view in_settings;
  };
  for (const Case& c :
       {Case{R"(C:\x\vesk.exe)", "C:/x/vesk.exe"},
        Case{R"(\\server\share\vesk)", "//server/share/vesk"},
        Case{"/usr/local/bin/vesk", "/usr/local/bin/vesk"},
        Case{"/odd \"quoted\"\n\t;dir/vesk", R"(/odd \"quoted\"\u000a\u0009;dir/vesk)"},
        // Not UTF-8: each maximal invalid piece becomes one U+FFFD.
        Case{"/opt/\xff\xc3(\xe2\x82/vesk", "/opt/\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD/vesk"}}) {
    const SandboxHome home = make_sandbox_home(c.tool);
    const std::string form(c.in_settings);
    const std::string settings = read_utf8_file(home.path() / ".claude/settings.json");
    EXPECT_EQ(settings,
              R"({"env":{"VESK":")" + form + R"(","LIVE":")" + form + R"( live"},"hooks":{}})")
        << c.tool;
    EXPECT_NO_THROW(test_support::parse_json(settings)) << settings;
  }
}

TEST(SandboxHome, ReleaseRemovesEverythingAndMovesKeepOneOwner) {
  fs::path root;
  {
    SandboxHome first = make_sandbox_home("/v");
    root = first.path();
    SandboxHome second = std::move(first);
    // The moved-from home holds an empty path, so its destructor has nothing to remove.
    EXPECT_TRUE(first.path().empty());
    EXPECT_EQ(second.path(), root);
    SandboxHome third = make_sandbox_home("/v");
    const fs::path replaced = third.path();
    third = std::move(second);  // the home it held is released at once
    EXPECT_FALSE(path_exists(replaced));
    EXPECT_TRUE(path_exists(root / ".claude/settings.json"));
  }
  // Leaving the scope released the one home still owned, now held by third.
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
  // Gives uid and gid 65534 ownership of the directory that serves as their TMPDIR, so the helper
  // can make its home there.
  ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0);
  // The unprivileged user needs a way into the scratch directory and to the helper.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const fs::path helper_copy = scratch.path() / "helper";
  fs::copy_file(helper_path(), helper_copy);
  ASSERT_EQ(::chmod(helper_copy.c_str(), 0755), 0);

  // setpriv switches to uid and gid 65534 and clears supplementary groups before it starts the
  // helper copy.
  ToolCommand command("/usr/bin/setpriv");
  command.env("TMPDIR", temp.string())
      .args({"--reuid=65534", "--regid=65534", "--clear-groups", helper_copy.string(),
             "sandbox-lifecycle", outside.string()})
      .timeout(30s);
  const CommandResult result = run(std::move(command));
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  // "removed" means the root no longer existed after release, and the prefix shows it was made
  // under TMPDIR.
  EXPECT_TRUE(result.standard_output.starts_with("removed " + temp.string() + "/"))
      << result.standard_output;
  EXPECT_TRUE(list_dir(temp).empty());
  // The helper left a link named "escape" pointing here; removal deleted the link and left the
  // target intact.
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
    // Links to a directory and to a file outside the tree, plus a dangling link. Release must
    // unlink all three without following them.
    fs::create_directory_symlink(outside, root / "a" / "to_dir");
    fs::create_symlink(outside / "sub" / "file", root / "a" / "to_file");
    fs::create_symlink(root / "missing", root / "dangling");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    // "c" has no permissions and "b" is read and execute only, so neither can be emptied until its
    // mode is raised.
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
    // A regular file stands in as the temporary directory, so creating the root fails. The message
    // names the template path and the OS error.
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
  // The template's six X's became six characters other than a slash. The root was made, but the
  // first write hit the zero file-size limit.
  const std::regex expected("write file " + temp.string() +
                            "/file-drop-home-[^/]{6}/\\.claude/settings\\.json: File too large "
                            "\\(os error 27\\)");
  EXPECT_TRUE(std::regex_match(result.standard_output, expected)) << result.standard_output;
  // Empty: the partly built root was removed before the error was reported.
  EXPECT_TRUE(list_dir(temp).empty());
}

// A directory of another file system mounted inside the sandbox, undone
// when the test ends whatever happened.
class BindMount {
 public:
  // Records whether the bind mount succeeded, so that the destructor unmounts only what it
  // mounted.
  BindMount(const fs::path& source, const fs::path& target) : target_(target) {
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount() {
    // A detaching unmount still succeeds if something is using the mount.
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  bool mounted() const noexcept { return mounted_; }

 private:
  fs::path target_;
  bool mounted_ = false;
};

TEST(SandboxHome, ReleaseNeverEntersAMountAndSaysWhatStayed) {
  const SandboxHome scratch = make_sandbox_home("/v");
  const fs::path outside = scratch.path() / "outside";
  create_dir_all(outside / "sub");
  write_file(outside / "sub" / "file", "precious");
  fs::path root;
  std::string reported;
  {
    // Declared outside the home's scope, so the mount is still in place while the home is
    // released.
    std::optional<BindMount> mount;
    {
      const SandboxHome home = make_sandbox_home("/v");
      root = home.path();
      create_dir_all(root / "work" / "mnt");
      mount.emplace(outside, root / "work" / "mnt");
      ASSERT_TRUE(mount->mounted()) << std::strerror(errno);
      ::testing::internal::CaptureStderr();
    }
    reported = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(tree_of(outside),
            (std::map<std::string, std::string>{{"sub", "dir"}, {"sub/file", "precious"}}));
  EXPECT_EQ(reported, "sandbox " + root.string() + " was not removed entirely: " + root.string() +
                          "/work/mnt: another file system is mounted here\n");
  // Only the mount point and its parents stayed.
  EXPECT_EQ(tree_of(root),
            (std::map<std::string, std::string>{{"work", "dir"}, {"work/mnt", "dir"}}));
  // The mount was undone when the optional went out of scope, so the rest now removes completely.
  EXPECT_TRUE(remove_tree(root).complete);
}

// Lowers the soft limit on open descriptors for the test's span.
class DescriptorLimit {
 public:
  // Lowers only the soft limit and keeps the hard limit, so the destructor can raise the soft
  // limit back to the saved value.
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    applied_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool applied() const noexcept { return applied_; }

 private:
  rlimit saved_{};
  bool applied_ = false;
};

TEST(SandboxHome, ReleaseRemovesAChainDeeperThanTheDescriptorLimit) {
  fs::path root;
  // Emplaced inside the block after the tree is built, and reset after it, so only the release
  // runs under the lowered limit.
  std::optional<DescriptorLimit> limit;  // outlives the home: its release runs under it
  {
    const SandboxHome home = make_sandbox_home("/v");
    root = home.path();
    // Built level by level: the whole path is longer than a path may be.
    posix::UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < 1100 && dir.valid(); ++level) {
      ASSERT_EQ(::mkdirat(dir.get(), "d", 0700), 0) << std::strerror(errno);
      // Each level is opened relative to the one before it, and the reset closes the previous
      // descriptor, so at most two are open at once.
      dir.reset(::openat(dir.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    ASSERT_TRUE(dir.valid()) << std::strerror(errno);
    const posix::UniqueFd deepest(
        ::openat(dir.get(), "deepest", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(deepest.valid()) << std::strerror(errno);
    // 16 descriptors is far fewer than the 1100 levels, so release cannot hold one open per level.
    limit.emplace(16);
    ASSERT_TRUE(limit->applied());
    ::testing::internal::CaptureStderr();
  }
  const std::string reported = ::testing::internal::GetCapturedStderr();
  limit.reset();
  // An empty report means release did not give up on any part of the chain.
  EXPECT_EQ(reported, "");
  EXPECT_FALSE(path_exists(root));
  // Cleanup runs only if the expectation failed, so a failed case leaves no chain in the temporary
  // directory.
  if (path_exists(root)) remove_tree(root);
}

TEST(SandboxHome, KeptOnlyAsAskedWithAReplayThatRebuildsAndRunsAgain) {
  const SandboxHome scratch = make_sandbox_home("/v");
  const fs::path temp = scratch.path() / "tmp";
  create_dir_all(temp);
  struct Case {
    KeepSandbox keep;
    bool failing;
    bool kept;
  };
  // The home is kept only for never/failing: no, if_failed/passing: no, if_failed/failing: yes,
  // and always/passing: yes.
  for (const Case& c :
       {Case{KeepSandbox::never, true, false}, Case{KeepSandbox::if_failed, false, false},
        Case{KeepSandbox::if_failed, true, true}, Case{KeepSandbox::always, false, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "keep " << static_cast<int>(c.keep) << " failing " << c.failing);
    std::vector<std::string> notes;
    // Collects the notes the home gives on release instead of printing them.
    SandboxOptions options{c.keep, [&](std::string note) { notes.push_back(std::move(note)); }};
    fs::path root;
    CommandResult original;
    try {
      SandboxHome home = make_sandbox_home_in(temp, "/bin/sh", std::move(options));
      root = home.path();
      const fs::path work = make_work_dir(home);
      // The drop holds quotes, a backslash, a printf directive, a control byte and non-ASCII
      // bytes, so the replay must seed it byte for byte.
      write_drop(home, work, "agent-1-2", "commune", "it's \"odd\" \\ %s\n\x01 \xc3\xa9");
      ToolCommand command = cli_command(home);
      command.current_dir(work)
          .args({"-c",
                 "cat .claude/agent-1-2-commune.md; echo \"|$HOME|$QEL_HOME|\"; ls -a \"$HOME\"; "
                 "echo to-stderr >&2; exit 3"})
          .timeout(10s);
      // Filled from the command before run takes ownership of it.
      RunRecord record;
      record.program = command.program().string();
      record.arguments = command.arguments();
      record.working_dir = work.string();
      record.overrides = command.overrides();
      record.time_limit = command.time_limit();
      original = run(std::move(command));
      // Recorded before the throw, so a kept home has a run to write into run.json and replay.sh.
      home.record_run(std::move(record));
      // The home is released while this exception unwinds, before the empty catch below ends the
      // case.
      if (c.failing) throw runner::CaseFailure("the case failed");
    } catch (const runner::CaseFailure&) {
    }
    ASSERT_EQ(original.exit_code, 3);
    EXPECT_EQ(path_exists(root), c.kept);
    if (!c.kept) {
      EXPECT_TRUE(notes.empty());
      continue;
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("sandbox kept at " + root.string() + "\n")) << notes[0];
    EXPECT_TRUE(path_exists(root / "run.json"));
    const std::map<std::string, std::string> kept_before = tree_of(root);

    // Twice: the replay never depends on or changes what it leaves behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
      ToolCommand replay("/bin/sh");
      replay.args({(root / "replay.sh").string()}).env("TMPDIR", temp.string()).timeout(30s);
      const CommandResult again = run(std::move(replay));
      EXPECT_EQ(again.exit_code, 0);
      // The replay names its new root on the first stderr line, after "replaying in ".
      const std::string replay_root = again.standard_error.substr(
          std::string_view("replaying in ").size(),
          again.standard_error.find('\n') - std::string_view("replaying in ").size());
      std::string expected = original.standard_output;
      // The same run in a new root: the sandbox paths it printed moved there.
      for (std::size_t at; (at = expected.find(root.string())) != std::string::npos;) {
        expected.replace(at, root.string().size(), replay_root);
      }
      // Its root holds what the case's did when the tool ran, and no more.
      EXPECT_EQ(again.standard_output, expected + "exit status: 3\n");
      EXPECT_NE(again.standard_error.find("to-stderr\n"), std::string::npos)
          << again.standard_error;
      // The kept tree is unchanged by the replay, so the second attempt starts from the same
      // state.
      EXPECT_EQ(tree_of(root), kept_before);
      // Each replay makes a new root, which is removed here so the next attempt starts clean.
      remove_tree(replay_root);
    }
    EXPECT_TRUE(remove_tree(root).complete);
  }
}

TEST(SandboxHome, PassingCaseNotesAProcessItsRunLeftBehind) {
  fs::path root;
  {
    SandboxHome home = make_sandbox_home("/opt/vesk");
    root = home.path();
    RunRecord record;
    record.program = "/opt/vesk";
    // The pid and command are made up; release reports them as they were recorded.
    record.leaked = {{4242, "sleep 60"}};
    home.record_run(std::move(record));
    ::testing::internal::CaptureStderr();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "note: a run of /opt/vesk in " + root.string() +
                " left process 4242 (sleep 60) behind; it was ended\n");
}

TEST(AgentName, IsPrefixPidAndNanosecondsAndChangesWithTheClock) {
  const std::string first = unique_agent_name("scan1");
  std::this_thread::sleep_for(2ms);
  const std::string second = unique_agent_name("scan1");
  EXPECT_NE(first, second);
  // The name is the prefix, this process's pid and a 19-digit nanosecond count with no leading
  // zero.
  const std::regex shape("scan1-" + std::to_string(::getpid()) + "-[1-9][0-9]{18}");
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_TRUE(std::regex_match(second, shape)) << second;
  EXPECT_LT(first, second);  // same width until the year 2286
}

TEST(DropFile, PathIsInTheClaudeDirectoryAndTouchesNothing) {
  const fs::path work = "/nonexistent/sandbox/work";
  // Only computes the path; the work directory is never created.
  EXPECT_EQ(drop_file_path(work, "scan1-1-2", "commune"),
            fs::path("/nonexistent/sandbox/work/.claude/scan1-1-2-commune.md"));
  EXPECT_FALSE(path_exists(work));
}

}  // namespace

namespace {

// env would take a program path holding '=' for one more variable and run
// the first argument instead.
TEST(SandboxHome, ReplayStartsAProgramWhosePathHoldsAnEqualsSign) {
  const SandboxHome home = make_sandbox_home("/bin/echo");
  const fs::path program = home.path() / "a=b";
  fs::create_symlink("/bin/echo", program);
  RunRecord record;
  record.program = program.string();
  record.arguments = {"hello"};
  // An empty seed list and one record: the script rebuilds nothing and only starts the program.
  const std::string script = replay_script(home.path() / "kept", {}, std::span(&record, 1));
  ToolCommand replay("/bin/sh");
  replay.args({"-c", script}).env("TMPDIR", home.path().string()).timeout(30s);
  EXPECT_EQ(run(std::move(replay)).standard_output, "hello\nexit status: 0\n") << script;
}

}  // namespace

namespace {

// printf would take a format starting with '-' for an option.
TEST(SandboxHome, ReplaySeedsAFileWhoseBytesStartWithADash) {
  const SandboxHome home = make_sandbox_home("/bin/cat");
  const fs::path kept = home.path() / "kept";
  // The contents start with '-' and hold a backslash escape and a %s, so passing them to printf as
  // its format would change them.
  const std::string bytes = "-e \\n%s-";
  // nullopt marks a directory and a string gives a file's contents; the directory is listed before
  // the file inside it.
  const std::vector<SeededEntry> seeded = {{"work", std::nullopt}, {"work/seed", bytes}};
  RunRecord record;
  record.program = "/bin/cat";
  record.arguments = {(kept / "work/seed").string()};
  const std::string script = replay_script(kept, seeded, std::span(&record, 1));
  ToolCommand replay("/bin/sh");
  replay.args({"-c", script}).env("TMPDIR", home.path().string()).timeout(30s);
  EXPECT_EQ(run(std::move(replay)).standard_output, bytes + "exit status: 0\n") << script;
}

}  // namespace
