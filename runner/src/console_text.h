#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "events.h"

namespace runner {

enum class Paint { green, red, yellow };

// `text` in the colour, or plain when colour is off.
std::string painted(std::string_view text, Paint paint, bool color);

// "1 test", "3 tests".
std::string count_of(std::size_t count, std::string_view noun);

// "running 3 tests" with the shuffle seed when there is one, between line breaks.
std::string running_line(std::size_t count, std::optional<std::uint64_t> shuffle_seed);

// A case's duration as libtest shows it: "0.123s".
std::string duration_text(Seconds time);

// The cases of a run by how they ended, shown in sections once the run ends,
// in libtest's layout.
class ResultLog {
 public:
  // `terminal_safe_blocks`: the blocks, which hold what the tool printed, are
  // shown through terminal_safe.
  explicit ResultLog(bool terminal_safe_blocks = false)
      : terminal_safe_blocks_(terminal_safe_blocks) {}

  void record(const CaseEnd& end);

  // "successes:" with the passed cases (--show-output).
  void write_successes(std::ostream& out) const;
  // "failures:" with each failed case's block, then their names. Blocks are
  // sorted by name (libtest: in finishing order).
  void write_failures(std::ostream& out) const;
  bool has_failures() const noexcept { return !failures_.empty(); }
  // The same for cases that failed only by their time (--ensure-time).
  void write_time_failures(std::ostream& out) const;

 private:
  struct Shown {
    std::string name;
    std::string block;
  };
  void write_section(std::ostream& out, std::string_view heading,
                     const std::vector<Shown>& cases) const;

  bool terminal_safe_blocks_;

  std::vector<Shown> successes_;
  std::vector<Shown> failures_;
  std::vector<Shown> time_failures_;
};

// "test result: ok. 1 passed; ..." after a line break, with a blank line after it.
void write_result_line(std::ostream& out, const Totals& totals, bool color);

}  // namespace runner
