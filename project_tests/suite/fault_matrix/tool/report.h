#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "invocation.h"

// Tells the matrix what it needs to predict the suite's texts: one line per
// process, tab-separated key=value fields, appended to $VESK_FAULT_REPORT
// with a single write so that concurrent runs never interleave.
namespace faulty {

void record_tool(const Invocation& in, std::string_view fault, const std::vector<int>& fds);

void record_grandchild(std::int64_t pid);

}  // namespace faulty
