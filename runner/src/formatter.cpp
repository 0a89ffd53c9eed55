#include "formatter.h"

namespace runner {

std::unique_ptr<Formatter> make_formatter(OutputFormat format, std::ostream& out,
                                          FormatterSettings settings) {
  switch (format) {
    case OutputFormat::terse:
      return make_terse_formatter(out, settings);
    case OutputFormat::json:
      return make_json_formatter(out);
    case OutputFormat::junit:
      return make_junit_formatter(out);
    case OutputFormat::pretty:
      break;
  }
  return make_pretty_formatter(out, settings);
}

}  // namespace runner
