/*
 * Formats a time as ISO 8601 UTC to the millisecond, dropping the rest, so a tv_nsec of 123999999
 * gives ".123Z". If gmtime_r fails, the epoch text is returned.
 */
#include "timestamp.h"

#include <cstdio>

namespace vesk {

std::string iso8601_utc(const timespec& when) {
  std::tm utc{};
  if (::gmtime_r(&when.tv_sec, &utc) == nullptr) return "1970-01-01T00:00:00.000Z";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                when.tv_nsec / 1000000L);
  return buf;
}

}  // namespace vesk
