/*
 * Wraps the fixtures' sandbox, run and spool calls with the suite's option values and the runner's
 * interrupt handle. Each step adds a line to the case's diagnosis before handing back its result.
 */
#include "suite_steps.h"

#include <variant>

#include "fixtures/failure_text.h"
#include "fixtures/kept_sandbox.h"
#include "fixtures/scenario_steps.h"
#include "fixtures/spool.h"
#include "platform/process_run.h"
#include "runner/case_report.h"
#include "runner/interrupt.h"
#include "suite_options.h"

namespace suite {
namespace {

using fixtures::RunRecord;

}  // namespace

fixtures::SandboxHome make_sandbox_home(std::string_view tool_path, std::source_location where) {
  fixtures::SandboxOptions options;
  options.keep = keep_sandbox();
  // Each sandbox that is kept is reported in the failing case's diagnosis.
  options.on_kept = [](std::string note) { runner::add_diagnosis(std::move(note)); };
  return fixtures::make_sandbox_home(tool_path, std::move(options), where);
}

fixtures::CommandResult run_vesk(fixtures::SandboxHome& home, const std::filesystem::path& work,
                                 std::initializer_list<std::string_view> arguments,
                                 std::chrono::seconds time_limit,
                                 std::string_view spawn_failure_text, std::source_location where) {
  // The run can be cancelled by an interrupt, and it waits for leaked pipes as long as the
  // leak-timeout option allows.
  fixtures::ToolCommand command = fixtures::cli_command(home);
  command.current_dir(work)
      .args(arguments)
      .timeout(time_limit)
      .cancel_on(runner::interrupt_handle())
      .leak_grace(leak_timeout());
  RunRecord record;
  // run_to_completion fills record even when it returns an OsError, so the run is rendered in
  // either case; output is shown empty then.
  auto outcome = fixtures::run_to_completion(std::move(command), record);
  const auto* result = std::get_if<fixtures::CommandResult>(&outcome);
  const std::string_view no_output;
  runner::add_diagnosis(
      fixtures::render_run(record, result ? std::string_view(result->standard_output) : no_output,
                           result ? std::string_view(result->standard_error) : no_output));
  // The record is moved only after render_run has read it. must_succeed comes last, so the
  // diagnosis and the record exist whatever it does with an error.
  home.record_run(std::move(record));
  return fixtures::must_succeed(std::move(outcome), spawn_failure_text, where);
}

std::vector<std::string> read_spool_bodies(const fixtures::SandboxHome& home,
                                           std::string_view mailbox) {
  fixtures::SpoolReadBounds bounds;
  bounds.cancel = runner::interrupt_handle();
  fixtures::SpoolRead read =
      fixtures::read_spool(home.path(), fixtures::store_dir(home), mailbox, bounds);
  runner::add_diagnosis("spool of " + std::string(mailbox) + ": " + read.outcome);
  return std::move(read.bodies);
}

// Lists and ends the processes held by jobs that did not empty. It holds every one left only once
// no case is running.
void end_what_the_cases_left() noexcept {
  try {
    fixtures::note_ended_strays(fixtures::end_remaining_strays(), "outlived every case");
  } catch (...) {
    // Out of memory while listing them: nothing more can be done here.
  }
}

}  // namespace suite
