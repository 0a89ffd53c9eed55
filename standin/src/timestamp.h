// Time stamps in the texts vesk writes.
#pragma once

#include <ctime>
#include <string>

namespace vesk {

// UTC, ISO 8601 with milliseconds: 2026-12-16T20:56:54.123Z
std::string iso8601_utc(const timespec& when);

}  // namespace vesk
