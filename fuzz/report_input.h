// One case's end, built from fuzz input, as the report formatters receive it:
// the name, the failure text (or reason) and the block are arbitrary bytes.
#pragma once

#include <cstdint>
#include <string>

#include "check.h"
#include "events.h"

namespace fuzz {

struct ReportInput {
  std::string name;
  std::string message;
  std::string block;
  std::string file;
  runner::TestCaseEntry entry;
  runner::CaseEnd end;
};

// Fields: verdict byte, name, message, block, source file; cut at NUL.
inline void fill(ReportInput& input, std::string_view bytes) {
  const std::vector<std::string> pieces = split(bytes);
  auto piece = [&](std::size_t i) { return i < pieces.size() ? pieces[i] : std::string(); };
  const std::string head = piece(0);
  const unsigned choice = head.empty() ? 0 : static_cast<unsigned char>(head[0]);
  input.name = piece(1);
  input.message = piece(2);
  input.block = piece(3);
  input.file = piece(4);
  input.entry.name = input.name;
  input.entry.source.file = input.file;
  input.entry.disabled = choice % 3 == 2;
  input.end.entry = &input.entry;
  input.end.verdict = static_cast<runner::Verdict>(choice % 3);
  if ((choice & 4) == 0) input.end.message = input.message;
  if (input.end.verdict == runner::Verdict::failed) input.end.block = input.block;
  input.end.time_limit_exceeded = (choice & 8) != 0 && input.end.verdict == runner::Verdict::failed;
  input.end.time = runner::Seconds(static_cast<double>(choice) / 7.0);
}

}  // namespace fuzz
