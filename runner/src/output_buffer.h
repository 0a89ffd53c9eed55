#pragma once

#include <array>
#include <streambuf>

#include "system/output.h"

namespace runner {

// A stream buffer that writes to a handle it does not own and remembers why
// the first write failed, so that a report that was not delivered is noticed
// (std::cout says only that something went wrong). Bytes go out as they are:
// no line-end translation on any system.
class OutputBuffer final : public std::streambuf {
 public:
  explicit OutputBuffer(system::OutputHandle target) noexcept;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() override;

  // 0 while every byte handed over so far could be written; else the system's
  // error code of the first write that failed (later bytes are dropped).
  system::ErrorCode error() const noexcept { return error_; }

 protected:
  int_type overflow(int_type byte) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  bool drain() noexcept;

  system::OutputHandle target_;
  system::ErrorCode error_ = 0;
  std::array<char, 16 * 1024> buffer_{};
};

}  // namespace runner
