#include "report.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "test_support/files.h"

namespace faulty {

namespace {

void append_record(const std::string& line) {
  const char* report = std::getenv("VESK_FAULT_REPORT");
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

std::vector<int> own_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int listing = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != listing) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

void record_tool(const Invocation& in, std::string_view fault, const std::vector<int>& fds) {
  std::string list;
  for (const int fd : fds) list.append(list.empty() ? "" : ",").append(std::to_string(fd));
  std::string line = "role=tool";
  line += field("pid", std::to_string(::getpid()));
  line += field("ppid", std::to_string(::getppid()));
  line += field("fault", fault);
  line += field("agent", in.agent);
  line += field("home", in.home.native());
  line += field("qel_home", in.store.native());
  line += field("cwd", in.work.native());
  line += field("fds", list);
  append_record(line + "\n");
}

void record_grandchild(pid_t pid) {
  append_record("role=grandchild" + field("pid", std::to_string(pid)) + "\n");
}

}  // namespace faulty
