#pragma once

#include <chrono>
#include <string>

// What a running case may learn of the run it belongs to, and what it may hand
// back besides its failure text. Every function here is about the case running
// on the calling thread; outside a case they are harmless no-ops.
namespace runner {

// Which cases keep their sandbox after they end (--keep-sandbox).
enum class KeepSandbox { none, failed, all };

// Settings fixed for the whole run, chosen on the command line.
struct CaseSettings {
  KeepSandbox keep_sandbox = KeepSandbox::none;
  // How long a run waits for output pipes still held by a process that its
  // child left behind, once the child itself has exited.
  std::chrono::milliseconds leak_timeout{100};
};

// The settings of the current run (defaults outside run_tests()).
const CaseSettings& case_settings() noexcept;

// Adds a section to the current case's diagnosis: shown after the failure text
// when the case fails, never when it passes. Sections keep their order.
void add_diagnosis(std::string section);

}  // namespace runner
