#pragma once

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

// The failed cases of a run with their texts, shown together once the run ends.
class FailureLog {
 public:
  void record(const CaseEnd& end);
  // A blank line, then each failure's text, then their names; nothing when none failed.
  void write(std::ostream& out) const;

 private:
  struct Failure {
    std::string name;
    std::string text;
  };
  std::vector<Failure> failures_;
};

// "test result: ok. 1 passed; ..." after a line break, with a blank line after it.
void write_result_line(std::ostream& out, const Totals& totals, bool color);

}  // namespace runner
