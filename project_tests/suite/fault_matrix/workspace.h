#pragma once

// A run of the faulty suite with a temporary directory and a tool report of
// its own, and reading its pretty output.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "harness/suite_run.h"
#include "harness/tool_report.h"
#include "matrix.h"
#include "test_support/temp_dir.h"

namespace fault_matrix {

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

struct Workspace {
  test_support::TempDir dir;
  std::filesystem::path tmp = dir.path() / "tmp";
  std::filesystem::path report = dir.path() / "report";

  Workspace() { std::filesystem::create_directory(tmp); }

  fault_harness::SuiteRun run(const char* fault, const std::vector<std::string>& arguments) const {
    return fault_harness::run_suite(FAULTY_SUITE, arguments, faulty_run_env(tmp, fault, report),
                                    dir.path(), std::chrono::seconds(60));
  }
  std::vector<fault_harness::ToolRecord> tools() const {
    return fault_harness::records_of(fault_harness::read_report(report), "tool");
  }
};

// The case's block in pretty output: what follows its "---- NAME stdout ----"
// line, up to the next block or the closing list of failures.
inline std::string pretty_block(std::string_view out, std::string_view suite_case) {
  const std::string header = "---- " + std::string(suite_case) + " stdout ----\n";
  const std::size_t start = out.find(header);
  if (start == std::string_view::npos) return {};
  const std::size_t body = start + header.size();
  const std::size_t end = std::min(out.find("\n---- ", body), out.find("\nfailures:\n", body));
  return std::string(out.substr(body, end == std::string_view::npos ? end : end - body));
}

}  // namespace fault_matrix
