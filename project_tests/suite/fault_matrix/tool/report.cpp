/*
 * Builds one report line per process and appends it to the file named by VESK_FAULT_REPORT;
 * nothing is written when that variable is unset or empty. Each line starts with a role field
 * followed by tab-separated key=value fields, for example role=grandchild, a tab, then pid=4242.
 */
#include "report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/system.h"
#include "test_support/files.h"
#include "utf8/path.h"

namespace faulty {

namespace {

void append_record(const std::string& line) {
  const char* report = std::getenv("VESK_FAULT_REPORT");
  // An unset or empty variable turns reporting off rather than failing.
  if (report == nullptr || *report == '\0') return;
  if (!test_support::append_to_file(report, line)) {
    throw std::runtime_error("cannot append to the report: " + std::string(std::strerror(errno)));
  }
}

// Built by appending: a literal in front of a temporary string makes GCC 12
// at -O3 report a false overlap (-Wrestrict) in the inlined insert.
std::string field(std::string_view key, std::string_view value) {
  std::string text = "\t";
  text.append(key).append("=").append(value);
  return text;
}

}  // namespace

void record_tool(const Invocation& in, std::string_view fault, const std::vector<int>& fds) {
  std::string list;
  // Joins with commas: {0, 1, 2} gives "0,1,2", and an empty list gives an empty field.
  for (const int fd : fds) list.append(list.empty() ? "" : ",").append(std::to_string(fd));
  std::string line = "role=tool";
  line += field("pid", std::to_string(platform::process_id()));
  line += field("ppid", std::to_string(platform::parent_process_id()));
  line += field("fault", fault);
  line += field("agent", in.agent);
  line += field("home", utf8::of_path(in.home));
  line += field("qel_home", utf8::of_path(in.store));
  line += field("cwd", utf8::of_path(in.work));
  line += field("fds", list);
  // The whole line, newline included, goes in one append call.
  append_record(line + "\n");
}

void record_grandchild(std::int64_t pid) {
  append_record("role=grandchild" + field("pid", std::to_string(pid)) + "\n");
}

}  // namespace faulty
