/*
 * Parses the report faulty_vesk writes: each line becomes one ToolRecord, and each tab-separated
 * field is split at its first '=' into key and value. records_of filters by the role field, and
 * wait_for_records re-reads the whole file until enough records of a role appear.
 * KillReportedOnExit reads the report once more in its destructor and kills every reported pid
 * still alive.
 */
#include "tool_report.h"

#include <csignal>

#include "processes.h"
#include "test_support/files.h"

#include <sstream>
#include <stdexcept>
#include <thread>

namespace fault_harness {

const std::string& ToolRecord::at(std::string_view key) const {
  const auto found = fields.find(key);
  if (found == fields.end()) throw std::runtime_error("report record lacks " + std::string(key));
  return found->second;
}

bool ToolRecord::is(std::string_view role) const {
  const auto found = fields.find("role");
  return found != fields.end() && found->second == role;
}

std::vector<ToolRecord> read_report(const std::filesystem::path& report) {
  std::vector<ToolRecord> records;
  // A missing report reads as no records, so a tool that never ran yields an empty list.
  std::istringstream in(test_support::read_whole_file(report).value_or(""));
  for (std::string line; std::getline(in, line);) {
    ToolRecord record;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) {
      const auto equals = field.find('=');
      // A field without '=' is dropped, but a line with no fields at all still adds an empty
      // record.
      if (equals == std::string::npos) continue;
      // Splitting at the first '=' turns "a=b=c" into key "a" and value "b=c"; with a repeated
      // key, emplace keeps the first value.
      record.fields.emplace(field.substr(0, equals), field.substr(equals + 1));
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<ToolRecord> records_of(const std::vector<ToolRecord>& records, std::string_view role) {
  std::vector<ToolRecord> matching;
  for (const ToolRecord& record : records) {
    if (record.is(role)) matching.push_back(record);
  }
  return matching;
}

std::vector<ToolRecord> wait_for_records(const std::filesystem::path& report, std::string_view role,
                                         std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<ToolRecord> records = records_of(read_report(report), role);
    // At the deadline it returns what it has, possibly fewer than count, and the caller checks the
    // size.
    if (records.size() >= count || std::chrono::steady_clock::now() >= deadline) return records;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

KillReportedOnExit::~KillReportedOnExit() {
  for (const ToolRecord& record : read_report(report_)) {
    const auto pid = record.fields.find("pid");
    // Records of every role are checked, not only role=tool; kill_if_alive ignores pids of zero or
    // below.
    if (pid != record.fields.end()) kill_if_alive(std::stoi(pid->second));
  }
}

}  // namespace fault_harness
