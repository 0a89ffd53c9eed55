// A JUnit XML report, written whole once the run ends, as CI servers read it.
#include <filesystem>
#include <vector>

#include "decimal.h"
#include "formatter.h"
#include "xml_text.h"

namespace runner {
namespace {

// Cases are grouped by the stem of their source file; "test" when it is unknown.
std::string class_name(const TestCaseEntry& entry) {
  const std::string stem = std::filesystem::path(entry.source.file).stem().string();
  return stem.empty() ? "test" : stem;
}

std::string first_line(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

// Built by appending: a literal in front of a temporary string makes GCC 12
// at -O3 report a false overlap (-Wrestrict) in the inlined insert.
std::string attribute(std::string_view name, std::string_view value) {
  std::string text = " ";
  text.append(name).append("=\"").append(xml_escape(value)).append("\"");
  return text;
}

// A failed case keeps libtest's <failure> (here with its text) and, as libtest
// does, its whole block in <system-out>. An ignored case keeps its <testcase>
// with <skipped>, which libtest leaves out: a report reader sees it was skipped.
std::string testcase_element(const CaseEnd& end) {
  std::string element = "<testcase" + attribute("classname", class_name(*end.entry)) +
                        attribute("name", end.entry->name) +
                        attribute("time", fixed_decimal(end.time.count(), 3));
  const std::string message = end.message.value_or("");
  switch (end.verdict) {
    case Verdict::ok:
      return element + "/>";
    case Verdict::failed: {
      std::string failure;
      if (end.time_limit_exceeded) {
        failure = "<failure type=\"timeout\"/>";
      } else {
        failure.append("<failure type=\"assert\"")
            .append(attribute("message", first_line(message)))
            .append(">")
            .append(xml_escape(message))
            .append("</failure>");
      }
      if (!end.block.empty()) {
        failure.append("<system-out>").append(xml_escape(end.block)).append("</system-out>");
      }
      return element + ">" + failure + "</testcase>";
    }
    case Verdict::ignored:
      break;
  }
  if (!end.message) return element + "><skipped/></testcase>";
  return element + "><skipped" + attribute("message", message) + "/></testcase>";
}

class JunitFormatter final : public Formatter {
 public:
  explicit JunitFormatter(std::ostream& out) : out_(out) {}

  void run_started(std::size_t, std::optional<std::uint64_t>) override {}
  void case_started(const TestCaseEntry&) override {}
  void case_running_long(const TestCaseEntry&, std::chrono::seconds) override {}

  void case_ended(const CaseEnd& end) override { elements_.push_back(testcase_element(end)); }

  void run_ended(const Totals& totals) override {
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"
         << "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\""
         << totals.failed << "\" tests=\"" << totals.reported() << "\" skipped=\"" << totals.ignored
         << "\" time=\"" << fixed_decimal(totals.time.count(), 3) << "\">\n";
    for (const std::string& element : elements_) out_ << element << '\n';
    out_ << "<system-out/>\n<system-err/>\n</testsuite>\n</testsuites>\n" << std::flush;
  }

 private:
  std::ostream& out_;
  std::vector<std::string> elements_;
};

}  // namespace

std::unique_ptr<Formatter> make_junit_formatter(std::ostream& out) {
  return std::make_unique<JunitFormatter>(out);
}

}  // namespace runner
