// What a failed case shows beside its text: the scenario line where it
// stopped, each run of the tool as a command to paste with how it ended and
// what it printed, and, when asked, its sandbox kept with a script that runs
// it again. A passing case shows none of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness/processes.h"
#include "harness/suite_run.h"
#include "harness/tool_report.h"
#include "matrix.h"
#include "test_support/files.h"
#include "test_support/json.h"
#include "test_support/temp_dir.h"
#include "tool/fault_texts.h"
#include "workspace.h"

namespace {

namespace fs = std::filesystem;
using namespace fault_harness;
using namespace fault_matrix;
using namespace std::chrono_literals;
using test_support::entries_of;
using test_support::JsonValue;
using test_support::TempDir;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// "tests/file_drop_integration.cpp:N" for the first `call` inside the named
// case, read from the scenario source itself.
std::string site_in_case(std::string_view suite_case, std::string_view call) {
  const std::string source = read_file(SUITE_SOURCE);
  const std::size_t header = source.find("FILE_DROP_CASE(" + std::string(suite_case) + ")");
  const std::size_t at = header == std::string::npos ? header : source.find(call, header);
  if (at == std::string::npos) {
    throw std::runtime_error(std::string(call) + " not found in " + std::string(suite_case));
  }
  const auto line = 1 + std::count(source.begin(), source.begin() + static_cast<long>(at), '\n');
  return "tests/file_drop_integration.cpp:" + std::to_string(line);
}

std::vector<std::string> scan_arguments(const std::string& agent) {
  return {"poll", agent, "listen", "--setup", "--timeout", "800", "--pulse-interval", "3"};
}
std::vector<std::string> download_arguments(const std::string& agent) {
  return {"live", "psyche-download", agent};
}

// The first lines of a run's record: the command as a shell takes it, where
// it ran and what the suite set in its environment.
std::string run_head(const std::string& home, const std::vector<std::string>& arguments) {
  std::string text = "command: cd '" + home + "/work' && env 'HOME=" + home +
                     "' 'USERPROFILE=" + home + "' 'QEL_HOME=" + home +
                     "/.qel' 'QEL_TRAMPOLINE_GUARD=1' '" + FAULTY_VESK + "'";
  for (const std::string& argument : arguments) text += " '" + argument + "'";
  return text + "\nworking directory: " + home + "/work\noverrides: HOME=" + home +
         " USERPROFILE=" + home + " QEL_HOME=" + home + "/.qel QEL_TRAMPOLINE_GUARD=1\n";
}

std::string tails(std::string_view out, std::string_view err) {
  return "--- stdout (last lines) ---\n" + std::string(out) + "--- stderr (last lines) ---\n" +
         std::string(err);
}

struct BlockRow {
  const char* fault;
  const char* suite_case;
  const char* stopping_call;  // the case stops at the first such call in it
  std::vector<std::string> (*arguments)(const std::string& agent);
  const char* time_limit;
  const char* ending;  // the start of the "ended: " line
  std::string tails;
};

std::ostream& operator<<(std::ostream& out, const BlockRow& row) {
  return out << row.fault;
}

class FailureBlock : public ::testing::TestWithParam<BlockRow> {};

TEST_P(FailureBlock, ShowsTheScenarioLineThenTheRunAsAPasteableCommand) {
  const BlockRow& row = GetParam();
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  const SuiteRun run = space.run(row.fault, {"--exact", row.suite_case});
  SCOPED_TRACE("suite output:\n" + run.out + run.err);
  EXPECT_EQ(run.exit_status(), 101);
  const std::vector<ToolRecord> tools = space.tools();
  ASSERT_EQ(tools.size(), 1u);
  const std::string home = tools[0].at("home");

  const std::string block = pretty_block(run.out, row.suite_case);
  const std::string site = "\n\nat " + site_in_case(row.suite_case, row.stopping_call) + "\n";
  const std::size_t site_at = block.find(site);
  ASSERT_NE(site_at, std::string::npos) << "no " << site << " after the failure text";
  EXPECT_FALSE(contains(block.substr(0, site_at), "command: ")) << "the text itself is unchanged";
  const std::string section = block.substr(site_at + site.size());
  EXPECT_TRUE(contains(section, run_head(home, row.arguments(tools[0].at("agent")))));
  EXPECT_TRUE(contains(section, "\ntime limit: " + std::string(row.time_limit) + "\n"));
  EXPECT_TRUE(contains(section, "\nended: " + std::string(row.ending)));
  EXPECT_TRUE(contains(section, row.tails));
}

const std::string kErrTail =
    "listener: bad " + std::string(kReplacement) + std::string(kReplacement) + " bytes\n";
const std::string kDownloadOut = fault_texts::pending_section("Commune", "delta content for SC6");

const BlockRow kBlockRows[] = {
    {"scan_exits_nonzero", kScan, "assert_equal(", scan_arguments, "15 s", "exited with code 3\n",
     tails("", kErrTail)},
    {"scan_killed_by_signal", kScan, "assert_equal(", scan_arguments, "15 s",
     "ended by signal SIGKILL\n", tails("", "scanning\n")},
    {"download_hangs", kDownload, "assert_equal(", download_arguments, "10 s",
     "killed by the suite at the time limit of 10 s after ", tails(kDownloadOut, "")},
    // Stopped by a read step, not an assertion: the step's caller is shown.
    {"download_context_not_utf8", kDownload, "read_utf8_file_below(", download_arguments, "10 s",
     "exited with code 0\n", tails(kDownloadOut, "")},
};
INSTANTIATE_TEST_SUITE_P(Endings, FailureBlock, ::testing::ValuesIn(kBlockRows),
                         [](const auto& info) { return std::string(info.param.fault); });

const std::string kScanExitText =
    "assertion `left == right` failed: listener should exit 0 (PULSE_TRIGGER or signoff); got "
    "code=Some(3) stderr=" +
    kErrTail + "\n  left: Some(3)\n right: Some(0)";

TEST(FailureReport, JsonKeepsTheTextAloneInMessageAndTheWholeBlockInStdout) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  const SuiteRun run = space.run("scan_exits_nonzero", {"--exact", kScan, "--format", "json"});
  SCOPED_TRACE("suite output:\n" + run.out + run.err);
  const std::vector<ToolRecord> tools = space.tools();
  ASSERT_EQ(tools.size(), 1u);
  const std::vector<JsonValue> results = case_results(run.out, kScan);
  ASSERT_EQ(results.size(), 1u);
  const std::string* message = results[0].string_member("message");
  const std::string* output = results[0].string_member("stdout");
  ASSERT_NE(message, nullptr);
  ASSERT_NE(output, nullptr);

  EXPECT_EQ(*message, kScanExitText);
  const std::string opening =
      kScanExitText + "\n\nat " + site_in_case(kScan, "assert_equal(") + "\n";
  EXPECT_EQ(output->substr(0, opening.size()), opening);
  EXPECT_TRUE(
      contains(*output, run_head(tools[0].at("home"), scan_arguments(tools[0].at("agent")))));
  EXPECT_TRUE(contains(*output, "\nended: exited with code 3\n"));
}

std::string xml_unescaped(std::string_view text) {
  static const std::map<std::string, char, std::less<>> kEntities = {
      {"&#10;", '\n'}, {"&#13;", '\r'}, {"&#9;", '\t'}, {"&apos;", '\''},
      {"&quot;", '"'}, {"&lt;", '<'},   {"&gt;", '>'},  {"&amp;", '&'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    const auto entity = end == std::string_view::npos ? kEntities.end()
                                                      : kEntities.find(text.substr(i, end - i + 1));
    if (entity != kEntities.end()) {
      out += entity->second;
      i = end + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

TEST(FailureReport, JunitCarriesTheBlockInSystemOut) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  const SuiteRun run = space.run("scan_exits_nonzero",
                                 {"--exact", kScan, "--format", "junit", "-Z", "unstable-options"});
  SCOPED_TRACE("suite output:\n" + run.out + run.err);
  const std::vector<ToolRecord> tools = space.tools();
  ASSERT_EQ(tools.size(), 1u);
  const std::size_t testcase = run.out.find("name=\"" + std::string(kScan) + "\"");
  ASSERT_NE(testcase, std::string::npos);
  const std::size_t open = run.out.find("<system-out>", testcase);
  const std::size_t close = run.out.find("</system-out>", testcase);
  ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close);
  const std::string system_out =
      xml_unescaped(std::string_view(run.out).substr(open + 12, close - open - 12));

  const std::string opening =
      kScanExitText + "\n\nat " + site_in_case(kScan, "assert_equal(") + "\n";
  EXPECT_EQ(system_out.substr(0, opening.size()), opening);
  EXPECT_TRUE(
      contains(system_out, run_head(tools[0].at("home"), scan_arguments(tools[0].at("agent")))));
  EXPECT_TRUE(contains(system_out, tails("", kErrTail)));
}

TEST(FailureReport, APassingCaseShowsNothingMoreAndKeepsNoSandbox) {
  for (const char* format : {"pretty", "json"}) {
    SCOPED_TRACE(format);
    const Workspace space;
    const KillReportedOnExit cleanup(space.report);
    const SuiteRun run = space.run("sound", {"--exact", kScan, "--format", format, "--keep-sandbox",
                                             "failed", "--show-output"});
    SCOPED_TRACE("suite output:\n" + run.out + run.err);
    EXPECT_EQ(run.exit_status(), 0);
    ASSERT_EQ(space.tools().size(), 1u);
    for (const char* detail : {"command: ", "\nat tests/", "ended: ", "sandbox kept"}) {
      EXPECT_FALSE(contains(run.out, detail)) << detail;
    }
    if (std::string_view(format) == "json") {
      const std::vector<JsonValue> results = case_results(run.out, kScan);
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].string_member("stdout"), nullptr);
    }
    EXPECT_EQ(entries_of(space.tmp), std::vector<fs::path>{});
  }
}

// The tool leaves `setsid env -i sh -c 'while :; do sleep 1; done'`: neither
// its group nor its HOME says which run it came from.
constexpr const char* kHiddenDaemon = "download_daemon_clears_environment";
constexpr std::string_view kLoop = "(sh -c while :; do sleep 1; done)";

// Alone, a run owns every stray: the case passes, the daemon is its leak, and
// it is gone by the time the suite has exited.
TEST(StrayProcesses, ADaemonHidingItsRunIsTheLeakOfARunThatWasAlone) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  const SuiteRun run = space.run(kHiddenDaemon, {"--exact", kDownload});
  SCOPED_TRACE("suite output:\n" + run.out + run.err);
  EXPECT_EQ(run.exit_status(), 0);
  const std::vector<ToolRecord> tools = space.tools();
  const std::vector<ToolRecord> daemons = records_of(read_report(space.report), "grandchild");
  ASSERT_EQ(tools.size(), 1u);
  ASSERT_EQ(daemons.size(), 1u);
  const std::string pid = daemons[0].at("pid");
  EXPECT_TRUE(contains(run.err, "note: a run of " + std::string(FAULTY_VESK) + " in " +
                                    tools[0].at("home") + " left process " + pid + " " +
                                    std::string(kLoop) + " behind; it was ended\n"));
  EXPECT_TRUE(process_gone(std::stoi(pid))) << "the daemon outlived the suite";
}

// Beside another run, either could own the strays: they live on until no run
// is in flight, and are then ended as nobody's leak. None outlives the suite.
TEST(StrayProcesses, DaemonsHidingTheirRunsBesideOthersOutliveNoSuite) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  // Each tool lingers 700 ms after leaving its daemon: the runs overlap.
  const SuiteRun run =
      space.run(kHiddenDaemon, {"--test-threads", "2", "--exact", kDownload, kLiveStart});
  SCOPED_TRACE("suite output:\n" + run.out + run.err);
  EXPECT_EQ(run.exit_status(), 0);
  const std::vector<ToolRecord> daemons = records_of(read_report(space.report), "grandchild");
  ASSERT_EQ(daemons.size(), 2u) << "one daemon per run";
  for (const ToolRecord& daemon : daemons) {
    const std::string pid = daemon.at("pid");
    EXPECT_TRUE(contains(run.err, "note: process " + pid + " " + std::string(kLoop) +
                                      " was left behind by a run the suite cannot name; it was "
                                      "ended\n"))
        << pid;
    EXPECT_FALSE(contains(run.err, "left process " + pid + " ")) << "not a known run's leak";
    EXPECT_TRUE(process_gone(std::stoi(pid))) << pid << " outlived the suite";
  }
}

// Every entry below root with its bytes ("/" for a directory).
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    tree[entry.path().lexically_relative(root).string()] =
        entry.is_directory() ? "/" : read_file(entry.path());
  }
  return tree;
}

// The one directory the suite made for its own files of a kept sandbox.
fs::path suite_files_dir(const fs::path& tmp) {
  std::vector<fs::path> found;
  for (const fs::path& entry : entries_of(tmp)) {
    if (entry.filename().string().starts_with("file-drop-kept-")) found.push_back(entry);
  }
  if (found.size() != 1) throw std::runtime_error(std::to_string(found.size()) + " kept dirs");
  return found[0];
}

// What a failed case shows of its kept sandbox and of the suite's files for it.
std::string kept_note(const fs::path& sandbox, const fs::path& files) {
  return "sandbox kept at " + sandbox.string() +
         "\nthe suite's files, none of them in the sandbox, in " + files.string() +
         "\n  replay.sh: rebuilds the starting state elsewhere and runs it again"
         "\n  run.json: what each run did"
         "\n  sandbox-path: the kept sandbox's path\n";
}

// Runs a kept replay.sh with a temporary directory and tool report of its own
// under space/name.
SuiteRun replay(const Workspace& space, const fs::path& script, const char* fault,
                const std::string& name) {
  const fs::path dir = space.dir.path() / name;
  fs::create_directories(dir / "tmp");
  return run_suite("/bin/sh", {script.string()},
                   {{"TMPDIR", (dir / "tmp").string()},
                    {"VESK_FAULT", fault},
                    {"VESK_FAULT_REPORT", (dir / "report").string()}},
                   dir, 60s);
}

TEST(KeptSandbox, OnlyTheFailedCaseKeepsItsAndItsReplayRunsTheToolAgain) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  // The listener exits 3: the scan case fails, the live start case passes.
  const SuiteRun run =
      space.run("scan_exits_nonzero", {"--keep-sandbox", "failed", "--exact", kScan, kLiveStart});
  SCOPED_TRACE("suite output:\n" + run.out + run.err);
  EXPECT_EQ(run.exit_status(), 101);
  const std::vector<ToolRecord> tools = space.tools();
  ASSERT_EQ(tools.size(), 2u);
  const auto scan_run = std::ranges::find_if(
      tools, [](const ToolRecord& tool) { return tool.at("agent").starts_with("scan1-"); });
  ASSERT_NE(scan_run, tools.end());
  const fs::path kept = scan_run->at("home");
  const fs::path files = suite_files_dir(space.tmp);

  EXPECT_EQ(entries_of(space.tmp), (std::vector<fs::path>{kept, files}));
  EXPECT_TRUE(contains(pretty_block(run.out, kScan), kept_note(kept, files)));
  EXPECT_EQ(pretty_block(run.out, kLiveStart), "");
  EXPECT_EQ(entries_of(files), (std::vector<fs::path>{files / "replay.sh", files / "run.json",
                                                      files / "sandbox-path"}));
  EXPECT_FALSE(fs::exists(kept / "replay.sh"));
  EXPECT_FALSE(fs::exists(kept / "run.json"));
  const std::string record = read_file(files / "run.json");
  EXPECT_TRUE(contains(record, "\"exit_code\":3,")) << record;
  EXPECT_TRUE(contains(record, "\"stderr_bytes\":23,")) << record;
  const std::map<std::string, std::string> before = tree_of(kept);

  // Replayed twice: the kept sandbox is the source, never the place.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("replay " + std::to_string(round));
    const std::string name = "replay" + std::to_string(round);
    const SuiteRun again = replay(space, files / "replay.sh", "scan_exits_nonzero", name);
    EXPECT_EQ(again.exit_status(), 0) << again.err;
    EXPECT_EQ(again.out, "exit status: 3\n");
    // The tool's own bytes, as many as the record counted.
    const std::string tool_err = "listener: bad \xFF\xFE bytes\n";
    EXPECT_EQ(tool_err.size(), 23u);
    EXPECT_TRUE(again.err.ends_with("\n" + tool_err)) << again.err;

    const fs::path replay_dir = space.dir.path() / name;
    const std::vector<ToolRecord> replayed = records_of(read_report(replay_dir / "report"), "tool");
    ASSERT_EQ(replayed.size(), 1u);
    EXPECT_EQ(replayed[0].at("agent"), scan_run->at("agent"));
    const fs::path home = replayed[0].at("home");
    EXPECT_EQ(home.parent_path(), replay_dir / "tmp");
    EXPECT_EQ(replayed[0].at("cwd"), (home / "work").string());
    EXPECT_EQ(replayed[0].at("qel_home"), (home / ".qel").string());
    EXPECT_TRUE(again.err.starts_with("replaying in " + home.string() + "\n")) << again.err;
    for (const char* fixture : {".claude/settings.json", ".claude/LIVE_AGENT_IDS.json"}) {
      EXPECT_EQ(read_file(home / fixture), before.at(fixture)) << fixture;
    }
  }
  EXPECT_EQ(tree_of(kept), before);
  // The workspace's removal takes the kept sandbox and the suite's files with it.
}

// The tool leaves a replay.sh, run.json and sandbox-path of its own in its
// home: the suite still writes all of its own, elsewhere, and shows only those.
TEST(KeptSandbox, TheSuitesFilesAreItsOwnWhateverTheToolLeftInTheSandbox) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  const SuiteRun run =
      space.run("scan_plants_kept_files", {"--keep-sandbox", "failed", "--exact", kScan});
  SCOPED_TRACE("suite output:\n" + run.out + run.err);
  EXPECT_EQ(run.exit_status(), 101);
  const std::vector<ToolRecord> tools = space.tools();
  ASSERT_EQ(tools.size(), 1u);
  const fs::path kept = tools[0].at("home");
  const fs::path files = suite_files_dir(space.tmp);
  EXPECT_EQ(entries_of(space.tmp), (std::vector<fs::path>{kept, files}));

  const std::string block = pretty_block(run.out, kScan);
  EXPECT_TRUE(contains(block, kept_note(kept, files))) << block;
  EXPECT_FALSE(contains(block, "not written")) << block;
  for (const char* name : {"replay.sh", "run.json", "sandbox-path"}) {
    EXPECT_FALSE(contains(block, (kept / name).string())) << "the tool's " << name << " is shown";
  }

  const std::string script = read_file(files / "replay.sh");
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n# Runs this case's tool runs again")) << script;
  EXPECT_FALSE(contains(script, "the tool's own")) << script;
  EXPECT_TRUE(contains(read_file(files / "run.json"), "\"exit_code\":3,"));
  EXPECT_EQ(read_file(files / "sandbox-path"), kept.string() + "\n");
  // What the tool left is untouched, and is still only the tool's.
  EXPECT_EQ(read_file(kept / "replay.sh"), "#!/bin/sh\necho \"the tool's own replay\"\n");
  EXPECT_EQ(read_file(kept / "run.json"), "[{\"exit_code\":0}]\n");
  EXPECT_EQ(read_file(kept / "sandbox-path"), "/elsewhere\n");

  const SuiteRun again = replay(space, files / "replay.sh", "scan_plants_kept_files", "replay");
  EXPECT_EQ(again.exit_status(), 0) << again.err;
  EXPECT_EQ(again.out, "exit status: 3\n");
}

}  // namespace
