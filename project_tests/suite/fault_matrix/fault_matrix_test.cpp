// The suite built against faulty_vesk, one case per row: a tool that breaks
// one rule must fail the case with exactly that rule's text (status 101), and
// a tool that stays within the contract must pass it (status 0).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness/suite_run.h"
#include "harness/tool_report.h"
#include "matrix.h"
#include "temp_variables.h"
#include "test_support/files.h"
#include "test_support/json.h"
#include "test_support/temp_dir.h"
#include "tool/fault_texts.h"
#include "utf8/path.h"

namespace fs = std::filesystem;

namespace fault_matrix {

// Builds the suite's environment for one row: the temp-directory variables temp_dir_variables
// gives for tmp, VESK_FAULT naming the row's fault, and VESK_FAULT_REPORT naming the file the test
// later reads records from.
test_support::EnvOverrides faulty_run_env(const fs::path& tmp, std::string_view fault,
                                          const fs::path& report) {
  test_support::EnvOverrides env;
  for (const auto& [name, value] : suite_test::temp_dir_variables(tmp))
    env.emplace_back(name, value);
  env.emplace_back("VESK_FAULT", std::string(fault));
  env.emplace_back("VESK_FAULT_REPORT", utf8::of_path(report));
  return env;
}

}  // namespace fault_matrix

namespace {

using namespace fault_harness;
using namespace fault_matrix;
using fault_texts::pending_header;
using fault_texts::pending_section;
using test_support::entries_of;
using test_support::JsonValue;
using test_support::TempDir;

// Three bytes spliced into expected texts where the suite's quoted output shows them; the byte
// offsets in the Both rows count each as three.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Rebuilds an equality failure with code as the left side and Some(0) as the right: equality("m",
// "Some(3)") gives "assertion `left == right` failed: m", then "  left: Some(3)" and " right:
// Some(0)" on their own lines.
std::string equality(std::string_view message, std::string_view code) {
  return "assertion `left == right` failed: " + std::string(message) +
         "\n  left: " + std::string(code) + "\n right: Some(0)";
}

// The sound outputs the texts quote.
std::string download_out() {
  return pending_section("Commune", "delta content for SC6");
}
std::string both_commune() {
  return pending_section("Commune", "commune body one");
}
std::string both_signoff() {
  return pending_section("Signoff", "signoff body two");
}
// The block from fault_texts::pending_block for the reported agent and the stale body marker; rows
// that break only the drop quote it unchanged.
std::string live_block(const Seen& s) {
  return fault_texts::pending_block(s.agent, "gen42-stale-signoff-body-marker-XYZ");
}
std::string live_err() {
  return std::string(fault_texts::kLiveStartLog);
}
// Text for a stdout lacking the double-quoted opening marker for s.agent; out and err follow
// verbatim, so each caller passes exactly what the tool printed.
std::string opening_missing(const Seen& s, std::string_view out, std::string_view err) {
  return "stdout missing `<vesk_pending_signoff id=\"" + s.agent +
         "\"`; without this marker gen43 has no awareness of gen42's pending signoff. stdout=" +
         std::string(out) + " stderr=" + std::string(err);
}

// Runs one row: the suite runs row.suite_case alone with JSON events, in a fresh directory with a
// 60 s limit, and its single result is compared with the row's expectation.
TEST_P(FaultMatrix, SuiteReportsExactlyTheBrokenRule) {
  const Row& row = GetParam();
  const TempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  const fs::path report = dir.path() / "report";
  fs::create_directory(tmp);
  // Declared after dir, so it is destroyed first, while the report still exists; it also runs when
  // an ASSERT below ends the test early.
  const KillReportedOnExit cleanup(report);

  // run_suite throws if the suite still runs after 60 s, which fails the test before any check
  // below.
  const SuiteRun run =
      run_suite(FAULTY_SUITE, {"--exact", row.suite_case, "--format", "json"},
                faulty_run_env(tmp, row.fault, report), dir.path(), std::chrono::seconds(60));
  SCOPED_TRACE("suite output:\n" + run.out + run.err);

  // A count other than one means the case ran the tool a different number of times; at() throws if
  // agent or home is missing.
  const std::vector<ToolRecord> tools = records_of(read_report(report), "tool");
  ASSERT_EQ(tools.size(), 1u) << "the case must run the tool exactly once";
  const Seen seen{tools[0].at("agent"), tools[0].at("home")};

  // With the started event left out, a finished case yields exactly one event, ok or failed.
  const std::vector<JsonValue> results = case_results(run.out, row.suite_case);
  ASSERT_EQ(results.size(), 1u) << "one result event for the case";
  const std::string event = *results[0].string_member("event");
  // A null expectation marks a tool within the contract; on a mismatch the suite's own message
  // shows why the case failed.
  if (row.expected == nullptr) {
    const std::string* message = results[0].string_member("message");
    EXPECT_EQ(event, "ok") << (message ? *message : std::string("(no message)"));
    EXPECT_EQ(run.exit_status(), 0);
  } else {
    EXPECT_EQ(event, "failed");
    const std::string* message = results[0].string_member("message");
    ASSERT_NE(message, nullptr) << "a failed event carries its text";
    // The text is built from the agent and home this run reported, so its ids and paths match.
    EXPECT_EQ(*message, row.expected(seen));
    EXPECT_EQ(run.exit_status(), 101);
  }
  // Passed or failed, the case removes its sandbox.
  EXPECT_EQ(entries_of(tmp), std::vector<fs::path>{});
}

// Listener scanning a commune drop.
const Row kScanRows[] = {
    {"sound", kScan, nullptr},
    {"scan_last_of_several_matches", kScan, nullptr},
    {"scan_exits_nonzero", kScan,
     [](const Seen&) {
       // The listener's stderr as the suite quotes it, with kReplacement twice between "bad " and
       // " bytes".
       const std::string err =
           "listener: bad " + std::string(kReplacement) + std::string(kReplacement) + " bytes\n";
       // Some(3) appears twice: inside the message and as the left side.
       return equality(
           "listener should exit 0 (PULSE_TRIGGER or signoff); got code=Some(3) stderr=" + err,
           "Some(3)");
     }},
    {"scan_writes_no_spool", kScan,
     [](const Seen& s) {
       // The spool searched is s.agent + "-psyche"'s; no spool at all reads as 0 bodies.
       return "expected a file_drop kind=commune EVENT in " + s.agent +
              "-psyche's spool; got 0 bodies: []";
     }},
    {"scan_event_in_agent_mailbox", kScan,
     [](const Seen& s) {
       // Same text as the row above, so only the row's fault name tells the two apart.
       return "expected a file_drop kind=commune EVENT in " + s.agent +
              "-psyche's spool; got 0 bodies: []";
     }},
    {"scan_only_signoff_event", kScan,
     [](const Seen& s) {
       // The raw string keeps every backslash of the suite's escaped list; the one body is of kind
       // signoff, not commune.
       return "expected a file_drop kind=commune EVENT in " + s.agent +
              "-psyche's spool; got 1 bodies: " +
              R"(["<event type=\"file_drop\" kind=\"signoff\">say \"hi\"\n\tC:\\x\u{1}</event>"])";
     }},
    // Delivered, NULL-delivered, blob, NULL, integer and invalid UTF-8 rows
    // hold the event but are not read; the two kept rows come back by id.
    {"scan_event_rows_unreadable", kScan,
     [](const Seen& s) {
       return "expected a file_drop kind=commune EVENT in " + s.agent +
              "-psyche's spool; got 2 bodies: [\"first kept\", \"second kept\"]";
     }},
    {"scan_spool_is_a_view", kScan, nullptr},
    // Each of the four bodies would be 800 MB: the read stops at the first.
    {"scan_spool_values_too_long", kScan, spool_without_event},
};
// Tests are named after their row's fault, so faults within one array must differ; the prefix
// keeps this "sound" apart from the other arrays' "sound" rows.
INSTANTIATE_TEST_SUITE_P(Scan, FaultMatrix, ::testing::ValuesIn(kScanRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// Listener tearing down on a signoff drop.
const Row kSignoffRows[] = {
    {"sound", kSignoff, nullptr},
    {"signoff_exits_nonzero", kSignoff,
     [](const Seen&) {
       // The quoted stderr is kListenLog followed directly by kSignoffLog.
       return equality("signoff teardown MUST exit 0 (D10 + D12 + SC5); got code=Some(1) stderr=" +
                           std::string(fault_texts::kListenLog) +
                           std::string(fault_texts::kSignoffLog),
                       "Some(1)");
     }},
    {"signoff_confirmation_misspelt", kSignoff,
     [](const Seen&) {
       // Both faulty stderr lines are quoted as written, each ending in a newline; neither equals
       // the expected confirmation.
       return std::string(
           "expected 'signoff dropped' confirmation on stderr; got: Signoff dropped\nsignoff  "
           "dropped\n");
     }},
    {"signoff_only_commune_event", kSignoff,
     [](const Seen& s) {
       // The spool holds only a commune event, in the suite's escaped list form.
       return "expected file_drop kind=signoff EVENT in " + s.agent + "-psyche's spool; bodies=" +
              R"(["<event type=\"file_drop\" kind=\"commune\">phase 30 e2e signoff body</event>"])";
     }},
};
INSTANTIATE_TEST_SUITE_P(Signoff, FaultMatrix, ::testing::ValuesIn(kSignoffRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// Psyche download of one commune drop.
const Row kDownloadRows[] = {
    {"sound", kDownload, nullptr},
    {"download_exits_nonzero", kDownload,
     [](const Seen&) {
       // stdout is the sound download_out(), so only the exit code and the extra stderr line
       // differ from a passing run.
       return equality(
           "psyche-download MUST exit 0 (Pending append makes payload Some); got code=Some(2) "
           "stdout=" +
               download_out() + " stderr=warn: slow disk\n",
           "Some(2)");
     }},
    // Killed at the 10 s limit, judged on what it had written.
    {"download_hangs", kDownload,
     [](const Seen&) {
       // kCodeAtTimeLimit is both the reported code and the left side, and the quoted stderr is
       // empty.
       return equality(
           "psyche-download MUST exit 0 (Pending append makes payload Some); got code=" +
               std::string(kCodeAtTimeLimit) + " stdout=" + download_out() + " stderr=",
           kCodeAtTimeLimit);
     }},
    {"download_header_lowercase", kDownload,
     [](const Seen&) {
       // Only the header's casing differs from the sound output: same stamp, same body.
       return "expected mtime-shaped Pending Commune header on stdout; got: ## pending commune "
              "(written " +
              std::string(fault_texts::kStamp) + ")\ndelta content for SC6\n";
     }},
    {"download_body_missing_on_stdout", kDownload,
     [](const Seen&) {
       // stdout held the header line only, with no body.
       return "expected commune body on stdout; got: " + pending_header("Commune") + "\n";
     }},
    {"download_drop_left", kDownload,
     [](const Seen& s) {
       return "drop file must be deleted post-consume; still at " + s.drop("commune");
     }},
    // The listing shows the store's first level only: one entry, so its order is fixed.
    {"download_context_misplaced", kDownload,
     [](const Seen& s) {
       // debug_quoted(joined(...)) renders the store's single entry, store/psyches, as the suite
       // lists it.
       return "on-disk context file must be created at " + s.context() +
              "; QEL_HOME contents under " + s.store() + " = [" +
              debug_quoted(joined(s.store(), {"psyches"})) + "]";
     }},
    {"download_writes_no_store", kDownload,
     [](const Seen& s) {
       // Same lead-in as the row above, with an empty listing.
       return "on-disk context file must be created at " + s.context() +
              "; QEL_HOME contents under " + s.store() + " = []";
     }},
    {"download_context_not_utf8", kDownload,
     [](const Seen& s) { return platform_error("read UTF-8 text", s.context(), kNotUtf8Error); }},
    {"download_context_is_directory", kDownload,
     [](const Seen& s) { return platform_error("read file", s.context(), kReadDirectoryError); }},
    {"download_context_missing_header", kDownload,
     [](const Seen&) {
       // The raw string keeps the escaped form the suite prints: a context holding the body but no
       // header.
       return std::string(
           R"(on-disk context missing header; got: "delta content for SC6\r\n\"quoted\"\t\\ end")");
     }},
    {"download_context_missing_body", kDownload,
     [](const Seen&) {
       // The context holds the header line alone.
       return std::string(
           R"(on-disk context missing body; got: "## Pending Commune (written 2026-12-16T21:00:00Z)\n")");
     }},
};
INSTANTIATE_TEST_SUITE_P(Download, FaultMatrix, ::testing::ValuesIn(kDownloadRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// Turns a literal into std::string, so these lambdas return the same type as those that build
// their text.
std::string fixed(const char* text) {
  return text;
}

// Psyche download of a commune and a signoff drop.
const Row kBothRows[] = {
    {"sound", kBoth, nullptr},
    // The case checks the headers' order, not which body stands under which.
    {"both_bodies_swapped", kBoth, nullptr},
    // Only the first commune header counts.
    {"both_commune_header_repeated_after_signoff", kBoth, nullptr},
    {"both_exits_nonzero", kBoth,
     [](const Seen&) {
       // Here Some(4) is only the left side; the message quotes the sound stdout, commune then
       // signoff.
       return equality("psyche-download exit 0; stdout=" + both_commune() + both_signoff(),
                       "Some(4)");
     }},
    {"both_commune_header_missing", kBoth,
     [](const Seen&) { return fixed("missing Pending Commune mtime header"); }},
    {"both_signoff_header_missing", kBoth,
     [](const Seen&) { return fixed("missing Pending Signoff mtime header"); }},
    {"both_signoff_first", kBoth,
     [](const Seen&) {
       // Signoff at offset 0 and commune at 67 mean both_signoff() fills the first 67 bytes of
       // stdout.
       return "commune must precede signoff in append order (D11); commune@67 signoff@0 stdout=" +
              both_signoff() + both_commune();
     }},
    // Offsets count the decoded text: each replacement takes three bytes.
    {"both_invalid_utf8_before_headers", kBoth,
     [](const Seen&) {
       // The two kReplacement runs add 3 + 3 = 6 bytes in front, so signoff moves from 0 to 6 and
       // commune from 67 to 73.
       return "commune must precede signoff in append order (D11); commune@73 signoff@6 stdout=" +
              std::string(kReplacement) + std::string(kReplacement) + both_signoff() +
              both_commune();
     }},
    {"both_commune_body_missing_on_stdout", kBoth,
     [](const Seen&) { return fixed(R"(assertion failed: stdout.contains("commune body one"))"); }},
    {"both_signoff_body_missing_on_stdout", kBoth,
     [](const Seen&) { return fixed(R"(assertion failed: stdout.contains("signoff body two"))"); }},
    {"both_signoff_drop_left", kBoth,
     [](const Seen& s) { return "signoff drop must be deleted: " + s.drop("signoff"); }},
    // Both left: the commune drop is named first.
    {"both_drops_left", kBoth,
     [](const Seen& s) { return "commune drop must be deleted: " + s.drop("commune"); }},
    {"both_writes_no_context", kBoth,
     [](const Seen& s) { return "on-disk context file must be created: " + s.context(); }},
    {"both_context_not_utf8", kBoth,
     [](const Seen& s) { return platform_error("read UTF-8 text", s.context(), kNotUtf8Error); }},
    {"both_context_commune_header_missing", kBoth,
     [](const Seen&) { return fixed("on-disk context missing commune header"); }},
    {"both_context_signoff_header_missing", kBoth,
     [](const Seen&) { return fixed("on-disk context missing signoff header"); }},
    {"both_context_signoff_first", kBoth,
     [](const Seen&) {
       // The whole context is quoted with signoff first, each section with its stamp and body.
       return fixed(
           R"(on-disk commune must precede signoff: "## Pending Signoff (written 2026-12-16T21:00:00Z)\nsignoff body two\n## Pending Commune (written 2026-12-16T21:00:00Z)\ncommune body one\n")");
     }},
    {"both_context_commune_body_missing", kBoth,
     [](const Seen&) {
       // The context rows name ctx_body where the stdout rows name stdout.
       return fixed(R"(assertion failed: ctx_body.contains("commune body one"))");
     }},
    {"both_context_signoff_body_missing", kBoth,
     [](const Seen&) {
       return fixed(R"(assertion failed: ctx_body.contains("signoff body two"))");
     }},
};
INSTANTIATE_TEST_SUITE_P(Both, FaultMatrix, ::testing::ValuesIn(kBothRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// Fresh live start over a stale signoff drop.
const Row kLiveStartRows[] = {
    {"sound", kLiveStart, nullptr},
    // Killed at the 3 s limit after printing the block: that is the expected run.
    {"live_keeps_listening", kLiveStart, nullptr},
    {"live_exits_nonzero", kLiveStart, nullptr},
    {"live_moves_drop_aside", kLiveStart, nullptr},
    {"live_body_outside_block", kLiveStart, nullptr},
    {"live_confirmation_not_on_stderr", kLiveStart, nullptr},
    {"live_drop_left", kLiveStart,
     [](const Seen& s) {
       // stdout and stderr are the sound ones; only the leftover drop under .claude breaks the
       // rule.
       return "stale .claude/" + s.agent +
              "-signoff.md still on disk post-startup; stdout=" + live_block(s) +
              " stderr=" + live_err();
     }},
    {"live_opening_marker_single_quotes", kLiveStart,
     [](const Seen& s) {
       // A single-quoted id does not match the double-quoted marker, so the whole block counts as
       // missing.
       return opening_missing(s,
                              "<vesk_pending_signoff id='" + s.agent +
                                  "'>\ngen42-stale-signoff-body-marker-XYZ\n"
                                  "</vesk_pending_signoff>\n",
                              live_err());
     }},
    // The block sat in the tool's stdio buffer when the limit killed it.
    {"live_block_unflushed_at_limit", kLiveStart,
     [](const Seen& s) { return opening_missing(s, "", live_err()); }},
    {"live_body_missing", kLiveStart,
     [](const Seen& s) {
       // stdout is quoted as the opening tag, a newline and the closing tag, with no body between.
       return "stdout missing sentinel body `gen42-stale-signoff-body-marker-XYZ`; "
              "surface-the-body contract broken. stdout=" +
              fault_texts::opening_tag(s.agent) +
              "\n</vesk_pending_signoff>\n stderr=" + live_err();
     }},
    {"live_closing_marker_missing", kLiveStart,
     [](const Seen& s) {
       // This text quotes stdout only, ending after the body; no stderr part follows.
       return "stdout missing closing `</vesk_pending_signoff>` marker; stdout=" +
              fault_texts::opening_tag(s.agent) + "\ngen42-stale-signoff-body-marker-XYZ\n";
     }},
    {"live_teardown_confirmed", kLiveStart,
     [](const Seen&) {
       // stderr shows live_err() followed by the poll line reporting the teardown.
       return "listener exited via scan_drop_files signoff teardown \xE2\x80\x94 fix did NOT drain "
              "the stale file before poll::run. stderr=" +
              live_err() + "poll: signoff dropped\n";
     }},
};
INSTANTIATE_TEST_SUITE_P(LiveStart, FaultMatrix, ::testing::ValuesIn(kLiveStartRows),
                         [](const auto& info) { return std::string(info.param.fault); });

}  // namespace
