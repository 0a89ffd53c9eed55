#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>

#include "events.h"
#include "options.h"

namespace runner {

// Receives the events of a run, all from the one thread that reports.
class Formatter {
 public:
  virtual ~Formatter() = default;

  virtual void run_started(std::size_t case_count) = 0;
  virtual void case_started(const TestCaseEntry& entry) = 0;
  virtual void case_running_long(const TestCaseEntry& entry, std::chrono::seconds running) = 0;
  virtual void case_ended(const CaseEnd& end) = 0;
  virtual void run_ended(const Totals& totals) = 0;
};

struct FormatterSettings {
  bool color = false;
  bool single_thread = false;  // cases run one after another
};

std::unique_ptr<Formatter> make_pretty_formatter(std::ostream& out, FormatterSettings settings);
std::unique_ptr<Formatter> make_terse_formatter(std::ostream& out, FormatterSettings settings);
std::unique_ptr<Formatter> make_json_formatter(std::ostream& out);
std::unique_ptr<Formatter> make_junit_formatter(std::ostream& out);

std::unique_ptr<Formatter> make_formatter(OutputFormat format, std::ostream& out,
                                          FormatterSettings settings);

}  // namespace runner
