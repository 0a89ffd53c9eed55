// Text helpers: UTF-8 validation, escaping for the tags vesk writes, and time stamps.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace vesk {

// & < > " as entities, so that text cannot end or reshape the tag around it.
std::string escape_for_tag(std::string_view text);

// UTC, ISO 8601 with milliseconds: 2026-12-16T20:56:54.123Z
std::string iso8601_utc(const timespec& when);

}  // namespace vesk
