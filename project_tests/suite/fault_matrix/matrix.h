#pragma once

// The fault matrix's rows and what they share: the cases, the paths the suite
// builds from what the tool saw, and the platform error in a failure text.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include "system_errors.h"
#include "test_support/child_process.h"
#include "utf8/path.h"

namespace fault_matrix {

inline constexpr const char* kScan = "scan_emits_file_drop_event";
inline constexpr const char* kSignoff = "signoff_listener_exits_zero";
inline constexpr const char* kDownload = "psyche_download_appends_pending_commune";
inline constexpr const char* kBoth = "psyche_download_appends_both_pending_when_both_exist";
inline constexpr const char* kLiveStart = "stale_signoff_md_does_not_kill_fresh_live_start";

// base/part/... joined by the system's separator, as the suite joins them.
inline std::string joined(const std::string& base, std::initializer_list<std::string_view> parts) {
  std::filesystem::path path = utf8::to_path(base);
  for (const std::string_view part : parts) path /= utf8::to_path(part);
  return utf8::of_path(path);
}

// A path in debug form: quoted, with each backslash and quote escaped.
inline std::string debug_quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// What the tool saw, and the paths the suite builds from it.
struct Seen {
  std::string agent;
  std::string home;

  std::string drop(std::string_view kind) const {
    return joined(home, {"work", ".claude", agent + "-" + std::string(kind) + ".md"});
  }
  std::string store() const { return joined(home, {".qel"}); }
  std::string context() const { return joined(store(), {"psyches", "tracked", agent + ".md"}); }
};

inline std::string platform_error(std::string_view operation, std::string_view path, int code) {
  return std::string(operation) + " " + std::string(path) + ": " + system_error_text(code) +
         " (os error " + std::to_string(code) + ")";
}

inline std::string spool_without_event(const Seen& s) {
  return "expected a file_drop kind=commune EVENT in " + s.agent +
         "-psyche's spool; got 0 bodies: []";
}

struct Row {
  const char* fault;                     // VESK_FAULT, named after the rule the tool breaks
  const char* suite_case;                // the case that must notice
  std::string (*expected)(const Seen&);  // the failure text; nullptr: the case passes
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.fault;
}

class FaultMatrix : public ::testing::TestWithParam<Row> {};

// The environment of a faulty run: its temporary directory, the fault and
// where the tool reports.
test_support::EnvOverrides faulty_run_env(const std::filesystem::path& tmp, std::string_view fault,
                                          const std::filesystem::path& report);

}  // namespace fault_matrix
