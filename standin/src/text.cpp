/*
 * Text helpers: a strict UTF-8 check, entity escaping for text put in tags, and a UTC time stamp
 * with milliseconds. Each works on its argument alone, and the stamp uses gmtime_r, which fills a
 * local struct.
 */
#include "text.h"

#include <cstdint>
#include <cstdio>

namespace vesk {

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The lead needs extra continuation bytes after it: with a three-extra lead and only three
    // bytes left in all, size - i is 3 and the sequence is cut short.
    if (bytes.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, under the minimum 0x80), code points past
    // U+10FFFF and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string escape_for_tag(std::string_view text) {
  std::string escaped;
  // The reservation fits text with nothing to escape; each special character grows the string
  // further, '<' into four bytes.
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string iso8601_utc(const timespec& when) {
  std::tm utc{};
  // Falls back to the epoch when the seconds cannot be broken down into calendar fields.
  if (::gmtime_r(&when.tv_sec, &utc) == nullptr) return "1970-01-01T00:00:00.000Z";
  char buf[64];
  // Milliseconds are truncated, not rounded: a tv_nsec of 123999999 prints as .123.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                when.tv_nsec / 1000000L);
  return buf;
}

}  // namespace vesk
