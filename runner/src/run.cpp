// Being written.
#include "runner/run.h"
namespace runner {
int run_tests(std::span<const TestCaseEntry>, int, const char* const*) {
  return 101;
}
}  // namespace runner
