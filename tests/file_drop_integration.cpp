// End-to-end cases for vesk's file drops: each case builds a throw-away home,
// leaves drop files in its work directory, runs vesk once and judges what it
// printed and left behind.
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "fixtures/agent_names.h"
#include "fixtures/case_site.h"
#include "fixtures/failure_text.h"
#include "fixtures/files.h"
#include "fixtures/sandbox_home.h"
#include "fixtures/scenario_steps.h"
#include "fixtures/spool.h"
#include "fixtures/text_search.h"
#include "fixtures/tool_command.h"
#include "runner/run.h"
#include "suite_options.h"
#include "suite_steps.h"
#include "vesk_under_test.h"

using namespace fixtures;
using namespace std::chrono_literals;
using suite::read_spool_bodies;
using suite::run_vesk;
namespace fs = std::filesystem;

namespace {

// The one place that says which tool the suite judges; the build fixes it.
constexpr std::string_view kToolUnderTest = kVeskUnderTest;

// The default argument captures the calling case's location, so each home is made for the case
// that asked for it and not for this helper.
SandboxHome make_sandbox_home(std::source_location where = std::source_location::current()) {
  return suite::make_sandbox_home(kToolUnderTest, where);
}

// Only the text before the written time, so a match does not depend on the drop file's time stamp.
constexpr std::string_view kCommuneHeader = "## Pending Commune (written ";
constexpr std::string_view kSignoffHeader = "## Pending Signoff (written ";

FILE_DROP_CASE(scan_emits_file_drop_event) {
  SandboxHome home = make_sandbox_home();
  const std::string agent = unique_agent_name("scan1");
  const fs::path work = make_work_dir(home);
  // One commune drop for this agent, left where the listener is to find it on its first scan.
  write_drop(home, work, agent, "commune", "phase 30 scan-emit test body");

  // The suite's 15s limit bounds the whole run; --setup creates the spool, and --timeout and
  // --pulse-interval are handed to vesk as they stand.
  const CommandResult result = run_vesk(
      home, work, {"poll", agent, "listen", "--setup", "--timeout", "800", "--pulse-interval", "3"},
      15s, "listener failed to spawn");
  const std::string stderr_text = decode_lossy(result.standard_error);
  const std::string code = render_exit_code(result.exit_code);

  // The exit code is compared in its rendered form, so the message shows the code as it was
  // rendered, together with the whole of stderr.
  assert_equal(code, "Some(0)",
               "listener should exit 0 (PULSE_TRIGGER or signoff); got code=" + code +
                   " stderr=" + stderr_text);

  // The listener's spool is the one of the agent's "-psyche" mailbox.
  const std::string mailbox = agent + "-psyche";
  const std::vector<std::string> bodies = read_spool_bodies(home, mailbox);
  // Other bodies may sit in the spool beside the drop event, so one matching body is enough.
  if (std::ranges::none_of(bodies, is_commune_drop_event)) {
    fail("expected a file_drop kind=commune EVENT in " + mailbox + "'s spool; got " +
         std::to_string(bodies.size()) + " bodies: " + debug_list(bodies));
  }
}

// Registered cases with an empty body and a reason; each takes part in the registry like any other
// case.
FILE_DROP_IGNORED(wrapper_consume_happy_path,
                  "HARNESS GAP: requires WrapperState test-double + stub claude bin; tuple "
                  "contract locked by Plan 02 file_drop_handler_tests (unit)") {}

FILE_DROP_IGNORED(wrapper_retains_on_exit_nonzero,
                  "HARNESS GAP: requires WrapperState test-double + stub claude bin; retain "
                  "decision locked by Plan 02 unit tests") {}

FILE_DROP_CASE(signoff_listener_exits_zero) {
  SandboxHome home = make_sandbox_home();
  const std::string agent = unique_agent_name("sgnf");
  const fs::path work = make_work_dir(home);
  // A signoff drop, with no pulse interval given, so the listener's exit here follows from the
  // signoff.
  write_drop(home, work, agent, "signoff", "phase 30 e2e signoff body");

  const CommandResult result =
      run_vesk(home, work, {"poll", agent, "listen", "--setup", "--timeout", "800"}, 15s,
               "listener failed to spawn");
  const std::string stderr_text = decode_lossy(result.standard_error);
  const std::string code = render_exit_code(result.exit_code);

  assert_equal(code, "Some(0)",
               "signoff teardown MUST exit 0 (D10 + D12 + SC5); got code=" + code +
                   " stderr=" + stderr_text);
  // The confirmation on stderr shows that the exit came from the signoff drop and not from the
  // timeout.
  if (!contains(stderr_text, "signoff dropped")) {
    fail("expected 'signoff dropped' confirmation on stderr; got: " + stderr_text);
  }

  const std::string mailbox = agent + "-psyche";
  const std::vector<std::string> bodies = read_spool_bodies(home, mailbox);
  if (std::ranges::none_of(bodies, is_signoff_drop_event)) {
    fail("expected file_drop kind=signoff EVENT in " + mailbox +
         "'s spool; bodies=" + debug_list(bodies));
  }
}

FILE_DROP_CASE(psyche_download_appends_pending_commune) {
  SandboxHome home = make_sandbox_home();
  const std::string agent = unique_agent_name("psdl");
  const fs::path work = make_work_dir(home);
  // The returned path is kept to check afterwards that the drop file was consumed.
  const fs::path drop = write_drop(home, work, agent, "commune", "delta content for SC6");

  const CommandResult result = run_vesk(home, work, {"live", "psyche-download", agent}, 10s,
                                        "psyche-download failed to spawn");
  const std::string stdout_text = decode_lossy(result.standard_output);
  const std::string stderr_text = decode_lossy(result.standard_error);
  const std::string code = render_exit_code(result.exit_code);

  assert_equal(code, "Some(0)",
               "psyche-download MUST exit 0 (Pending append makes payload Some); got code=" + code +
                   " stdout=" + stdout_text + " stderr=" + stderr_text);
  if (!contains(stdout_text, kCommuneHeader)) {
    fail("expected mtime-shaped Pending Commune header on stdout; got: " + stdout_text);
  }
  if (!contains(stdout_text, "delta content for SC6")) {
    fail("expected commune body on stdout; got: " + stdout_text);
  }
  // The drop file must be gone after it is consumed, or a later run would read the same drop
  // again.
  if (path_exists(drop)) {
    fail("drop file must be deleted post-consume; still at " + display_path(drop));
  }

  const fs::path context = tracked_context_path(home, agent);
  // On failure the message lists the store directory, so a context file written to the wrong place
  // shows up in it.
  if (!path_exists(context)) {
    const fs::path store = store_dir(home);
    fail("on-disk context file must be created at " + display_path(context) +
         "; QEL_HOME contents under " + display_path(store) + " = " +
         debug_list(list_dir(store)));
  }
  // The same header and body must also reach the tracked context file, not only stdout.
  const std::string context_text = read_utf8_file_below(home.path(), context);
  if (!contains(context_text, kCommuneHeader)) {
    fail("on-disk context missing header; got: " + debug_text(context_text));
  }
  if (!contains(context_text, "delta content for SC6")) {
    fail("on-disk context missing body; got: " + debug_text(context_text));
  }
}

FILE_DROP_CASE(psyche_download_appends_both_pending_when_both_exist) {
  SandboxHome home = make_sandbox_home();
  const std::string agent = unique_agent_name("psdl2");
  const fs::path work = make_work_dir(home);
  const fs::path commune_drop = write_drop(home, work, agent, "commune", "commune body one");
  const fs::path signoff_drop = write_drop(home, work, agent, "signoff", "signoff body two");

  const CommandResult result = run_vesk(home, work, {"live", "psyche-download", agent}, 10s,
                                        "psyche-download failed to spawn");
  const std::string stdout_text = decode_lossy(result.standard_output);

  assert_equal(render_exit_code(result.exit_code), "Some(0)",
               "psyche-download exit 0; stdout=" + stdout_text);
  // Both headers are found before they are compared, so npos never takes part in the order check.
  const std::size_t commune_at = stdout_text.find(kCommuneHeader);
  if (commune_at == std::string::npos) fail("missing Pending Commune mtime header");
  const std::size_t signoff_at = stdout_text.find(kSignoffHeader);
  if (signoff_at == std::string::npos) fail("missing Pending Signoff mtime header");
  // Commune must come first: a commune header at offset 10 and a signoff header at 200 passes, the
  // reverse fails.
  if (!(commune_at < signoff_at)) {
    fail("commune must precede signoff in append order (D11); commune@" +
         std::to_string(commune_at) + " signoff@" + std::to_string(signoff_at) +
         " stdout=" + stdout_text);
  }
  if (!contains(stdout_text, "commune body one")) {
    fail(R"(assertion failed: stdout.contains("commune body one"))");
  }
  if (!contains(stdout_text, "signoff body two")) {
    fail(R"(assertion failed: stdout.contains("signoff body two"))");
  }
  if (path_exists(commune_drop)) {
    fail("commune drop must be deleted: " + display_path(commune_drop));
  }
  if (path_exists(signoff_drop)) {
    fail("signoff drop must be deleted: " + display_path(signoff_drop));
  }

  const fs::path context = tracked_context_path(home, agent);
  if (!path_exists(context)) {
    fail("on-disk context file must be created: " + display_path(context));
  }
  const std::string context_text = read_utf8_file_below(home.path(), context);
  const std::size_t context_commune_at = context_text.find(kCommuneHeader);
  if (context_commune_at == std::string::npos) fail("on-disk context missing commune header");
  const std::size_t context_signoff_at = context_text.find(kSignoffHeader);
  if (context_signoff_at == std::string::npos) fail("on-disk context missing signoff header");
  // The file on disk must keep the same order as stdout.
  if (!(context_commune_at < context_signoff_at)) {
    fail("on-disk commune must precede signoff: " + debug_text(context_text));
  }
  if (!contains(context_text, "commune body one")) {
    fail(R"(assertion failed: ctx_body.contains("commune body one"))");
  }
  if (!contains(context_text, "signoff body two")) {
    fail(R"(assertion failed: ctx_body.contains("signoff body two"))");
  }
}

FILE_DROP_IGNORED(wrapper_kind_validation_rejects_rogue_kind,
                  "kind whitelist canonically covered by Plan 02 file_drop_handler_tests::H") {}

FILE_DROP_IGNORED(wrapper_path_validation_rejects_non_claude_dir,
                  "path containment canonically covered by Plan 02 file_drop_handler_tests::G") {}

// live start keeps listening: its run always lasts the whole limit.
constexpr auto kLiveStartLimit = 3s;

// The case may run for the whole of kLiveStartLimit, since live start keeps listening until it is
// stopped.
FILE_DROP_CASE_TAKING(stale_signoff_md_does_not_kill_fresh_live_start, kLiveStartLimit) {
  SandboxHome home = make_sandbox_home();
  const std::string agent = unique_agent_name("stalesig");
  const fs::path work = make_work_dir(home);
  // A marker found nowhere else, so its presence on stdout can only come from the drop body; it
  // has none of & < > ", so escaping as escape_for_tag does would leave it unchanged.
  const std::string_view sentinel = "gen42-stale-signoff-body-marker-XYZ";
  const fs::path drop = write_drop(home, work, agent, "signoff", sentinel);

  // Still listening at the limit is expected: the run is judged on what it wrote.
  const CommandResult result = run_vesk(home, work, {"live", "start", agent, "--period", "60"},
                                        kLiveStartLimit, "live start failed to spawn");
  const std::string stdout_text = decode_lossy(result.standard_output);
  const std::string stderr_text = decode_lossy(result.standard_error);

  // The drop must be consumed at startup; otherwise the listener could later find it as a fresh
  // signoff.
  if (path_exists(drop)) {
    fail("stale .claude/" + agent + "-signoff.md still on disk post-startup; stdout=" +
         stdout_text + " stderr=" + stderr_text);
  }
  // The opening tag is matched without its closing '>', so further attributes after the id still
  // pass.
  const std::string opening_marker = "<vesk_pending_signoff id=\"" + agent + "\"";
  if (!contains(stdout_text, opening_marker)) {
    fail("stdout missing `" + opening_marker +
         "`; without this marker gen43 has no awareness of gen42's pending signoff. stdout=" +
         stdout_text + " stderr=" + stderr_text);
  }
  if (!contains(stdout_text, sentinel)) {
    fail("stdout missing sentinel body `" + std::string(sentinel) +
         "`; surface-the-body contract broken. stdout=" + stdout_text + " stderr=" + stderr_text);
  }
  if (!contains(stdout_text, "</vesk_pending_signoff>")) {
    fail("stdout missing closing `</vesk_pending_signoff>` marker; stdout=" + stdout_text);
  }
  // "signoff dropped" is what the listener prints on a signoff teardown, as
  // signoff_listener_exits_zero checks, so seeing it here means the stale file ended this run.
  if (contains(stderr_text, "signoff dropped")) {
    fail(
        "listener exited via scan_drop_files signoff teardown \u2014 fix did NOT drain the stale "
        "file before poll::run. stderr=" +
        stderr_text);
  }
}

// Every case once, in any order; the runner gets them sorted by name.
constexpr std::array kRegistry = sorted_registry(std::array{
    scan_emits_file_drop_event_case,
    wrapper_consume_happy_path_case,
    wrapper_retains_on_exit_nonzero_case,
    signoff_listener_exits_zero_case,
    psyche_download_appends_pending_commune_case,
    psyche_download_appends_both_pending_when_both_exist_case,
    wrapper_kind_validation_rejects_rogue_kind_case,
    wrapper_path_validation_rejects_non_claude_dir_case,
    stale_signoff_md_does_not_kill_fresh_live_start_case,
});
// Sorting puts cases with the same name next to each other, so strict ascent fails at compile time
// on any duplicate.
static_assert(names_strictly_ascending(kRegistry), "two cases share a name");

}  // namespace

// The runner gets the suite's options and a hook that runs once all cases are done.
int main(int argc, char** argv) {
  return runner::run_tests(
      kRegistry, argc, argv,
      {.options = suite::options(), .after_cases = suite::end_what_the_cases_left});
}
