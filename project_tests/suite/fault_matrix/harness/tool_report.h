#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Reads what faulty_vesk reported: one record per line, tab-separated
// key=value fields (role=tool or role=grandchild first).
namespace fault_harness {

struct ToolRecord {
  std::map<std::string, std::string, std::less<>> fields;

  // Throws when the field is missing: a test must not guess a value.
  const std::string& at(std::string_view key) const;
  bool is(std::string_view role) const;
};

std::vector<ToolRecord> read_report(const std::filesystem::path& report);

// The records of one role, in the order they were written.
std::vector<ToolRecord> records_of(const std::vector<ToolRecord>& records, std::string_view role);

// Polls the report until it holds count records of the role or the limit
// passes; returns what it holds then.
std::vector<ToolRecord> wait_for_records(const std::filesystem::path& report, std::string_view role,
                                         std::size_t count, std::chrono::milliseconds limit);

// Whatever a test's outcome, no process the tool reported outlives it.
class KillReportedOnExit {
 public:
  explicit KillReportedOnExit(std::filesystem::path report) : report_(std::move(report)) {}
  KillReportedOnExit(const KillReportedOnExit&) = delete;
  KillReportedOnExit& operator=(const KillReportedOnExit&) = delete;
  ~KillReportedOnExit();

 private:
  std::filesystem::path report_;
};

}  // namespace fault_harness
