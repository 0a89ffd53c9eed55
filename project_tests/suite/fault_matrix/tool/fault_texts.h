#pragma once

#include <string>
#include <string_view>

// What faulty_vesk prints and stores when it keeps the contract. The matrix
// builds the suite's expected failure texts from the same pieces, since those
// texts quote the tool's output verbatim.
namespace fault_texts {

// A fixed time stamp keeps every expected text reproducible.
inline constexpr std::string_view kStamp = "2026-12-16T21:00:00Z";

// What the listener and the live start log on standard error.
inline constexpr std::string_view kListenLog = "listening\n";
inline constexpr std::string_view kSignoffLog = "poll: signoff dropped, tearing down\n";
inline constexpr std::string_view kLiveStartLog = "gen43 listening every 60s\n";

// "Commune" or "Signoff".
inline std::string pending_header(std::string_view title) {
  return "## Pending " + std::string(title) + " (written " + std::string(kStamp) + ")";
}

inline std::string pending_section(std::string_view title, std::string_view body) {
  return pending_header(title) + "\n" + std::string(body) + "\n";
}

inline std::string drop_event(std::string_view kind, std::string_view body) {
  return "<event type=\"file_drop\" kind=\"" + std::string(kind) + "\">" + std::string(body) +
         "</event>";
}

inline std::string opening_tag(std::string_view agent) {
  return "<vesk_pending_signoff id=\"" + std::string(agent) + "\" generation=\"42\">";
}

inline constexpr std::string_view kClosingTag = "</vesk_pending_signoff>";

inline std::string pending_block(std::string_view agent, std::string_view body) {
  return opening_tag(agent) + "\n" + std::string(body) + "\n" + std::string(kClosingTag) + "\n";
}

}  // namespace fault_texts
