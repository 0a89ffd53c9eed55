// The JUnit report: whatever bytes a case's name, failure text, block and
// source file hold, the report is well-formed XML 1.0 to a strict parser, and
// the texts read back as the lossy-decoded bytes with each character XML 1.0
// cannot hold (C0 controls but tab and line ends, U+FFFE, U+FFFF) shown as
// U+FFFD: never raw and never as a character reference.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <sstream>

#include "formatter.h"
#include "reference_utf8.h"
#include "report_input.h"

namespace {

// The expected reading of `bytes`: the reference lossy decoding, then each C0 control other than
// tab, LF and CR replaced by U+FFFD, and each three-byte U+FFFE or U+FFFF replaced by one U+FFFD
// with its two extra bytes skipped; for example, "a\x01" reads as "a\xEF\xBF\xBD".
std::string xml_visible(std::string_view bytes) {
  const std::string decoded = fuzz::reference_decode_lossy(bytes);
  std::string out;
  for (std::size_t at = 0; at < decoded.size(); ++at) {
    const auto byte = static_cast<unsigned char>(decoded[at]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      out += "\xEF\xBF\xBD";
    } else if (decoded.compare(at, 3, "\xEF\xBF\xBE") == 0 ||
               decoded.compare(at, 3, "\xEF\xBF\xBF") == 0) {
      out += "\xEF\xBF\xBD";
      at += 2;
    } else {
      out += decoded[at];
    }
  }
  return out;
}

// Deleters that let unique_ptr release what libxml allocates, the document and returned strings.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

// The first element child of `parent` with this name, skipping text and other node kinds; nullptr
// when there is none.
const xmlNode* child(const xmlNode* parent, const char* name) {
  for (const xmlNode* node = parent->children; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0) return node;
  }
  return nullptr;
}

// A missing attribute ends the run as a violation rather than reading as empty.
std::string attribute(const xmlNode* node, const char* name) {
  const std::unique_ptr<xmlChar, XmlFree> value(xmlGetProp(node, BAD_CAST name));
  fuzz::check(value != nullptr, "the attribute is there", name);
  return reinterpret_cast<const char*>(value.get());
}

// Element content with all descendant text joined; a null result from libxml reads as the empty
// string.
std::string content(const xmlNode* node) {
  const std::unique_ptr<xmlChar, XmlFree> value(xmlNodeGetContent(node));
  return value ? reinterpret_cast<const char*>(value.get()) : "";
}

void expect(const std::string& got, std::string_view bytes, const char* what,
            const std::string& report) {
  fuzz::check(
      got == xml_visible(bytes), what,
      "bytes " + fuzz::shown(bytes) + "\nread " + fuzz::shown(got) + "\nin " + fuzz::shown(report));
}

// Swallows libxml's error output, so a rejected report reaches the fuzzer only through the
// violation report.
void ignore_errors(void*, const char*, ...) {}

}  // namespace

// Called once by libFuzzer before any input, so the error handler is in place for every parse.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlSetGenericErrorFunc(nullptr, ignore_errors);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ReportInput input;
  fuzz::fill(input, fuzz::as_text(data, size));

  std::ostringstream out;
  {
    const auto formatter = runner::make_junit_formatter(out);
    formatter->run_started(1, std::nullopt);
    formatter->case_started(input.entry);
    formatter->case_ended(input.end);
    formatter->run_ended(runner::Totals{});
  }
  const std::string report = out.str();

  // Strict: no recovery, no network, no entity expansion of our own.
  const std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(
      report.data(), static_cast<int>(report.size()), "report.xml", nullptr, XML_PARSE_NONET));
  // xmlReadMemory gives null whenever the text is not well-formed, since no recovery option is
  // passed.
  fuzz::check(doc != nullptr, "the report is well-formed XML 1.0", fuzz::shown(report));
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  fuzz::check(root != nullptr && xmlStrcmp(root->name, BAD_CAST "testsuites") == 0,
              "the root is testsuites", report);
  const xmlNode* suite = child(root, "testsuite");
  fuzz::check(suite != nullptr, "one testsuite", report);
  const xmlNode* testcase = child(suite, "testcase");
  fuzz::check(testcase != nullptr, "one testcase", report);
  expect(attribute(testcase, "name"), input.name, "the name reads back", report);

  const runner::CaseEnd& end = input.end;
  // An absent message is compared as the empty string.
  const std::string message = end.message.value_or("");
  if (end.verdict == runner::Verdict::failed) {
    const xmlNode* failure = child(testcase, "failure");
    fuzz::check(failure != nullptr, "a failed case has its failure", report);
    if (!end.time_limit_exceeded) {
      expect(content(failure), message, "the failure text reads back", report);
      // The message attribute holds the text only up to its first '\n'; with no '\n', find gives
      // npos and the whole text is expected.
      expect(attribute(failure, "message"), message.substr(0, message.find('\n')),
             "the failure's first line reads back", report);
    }
    // A failed case with an empty block is not required to have system-out.
    if (!end.block.empty()) {
      const xmlNode* system_out = child(testcase, "system-out");
      fuzz::check(system_out != nullptr, "the block is there", report);
      expect(content(system_out), end.block, "the block reads back", report);
    }
  } else if (end.verdict == runner::Verdict::ignored && end.message) {
    const xmlNode* skipped = child(testcase, "skipped");
    fuzz::check(skipped != nullptr, "an ignored case is skipped", report);
    expect(attribute(skipped, "message"), message, "the reason reads back", report);
  }
  return 0;
}
