#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/sandbox_home.h"
#include "fixtures/tool_command.h"

// The scenario steps that talk to the runner: they take the run's settings
// from it and hand it what a failed case should show. The fixtures they use
// know nothing of the runner.
namespace suite {

// A fresh home for the tool, kept after the case as --keep-sandbox says; a
// kept home's path is shown with the case.
fixtures::SandboxHome make_sandbox_home(
    std::string_view tool_path, std::source_location where = std::source_location::current());

// One run of the home's tool in the work directory; a start or wait error
// stops the case with "<spawn_failure_text>: <error>". The run is recorded in
// the home and described with the case should it fail.
fixtures::CommandResult run_vesk(fixtures::SandboxHome& home, const std::filesystem::path& work,
                                 std::initializer_list<std::string_view> arguments,
                                 std::chrono::seconds time_limit,
                                 std::string_view spawn_failure_text,
                                 std::source_location where = std::source_location::current());

// The undelivered bodies of the mailbox's spool in the home's store; how the
// read went is shown with the case should it fail.
std::vector<std::string> read_spool_bodies(const fixtures::SandboxHome& home,
                                           std::string_view mailbox);

// For the runner once every case has ended: ends the processes runs left
// behind that no run's sweep could end (they hid which run they were while
// other runs were in flight), each told on standard error.
void end_what_the_cases_left() noexcept;

}  // namespace suite
