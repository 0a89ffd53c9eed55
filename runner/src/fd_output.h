#pragma once

#include <array>
#include <streambuf>

namespace runner {

// A stream buffer that writes to a descriptor it does not own and remembers
// why the first write failed, so that a report that was not delivered is
// noticed (std::cout says only that something went wrong).
class FdOutputBuffer final : public std::streambuf {
 public:
  explicit FdOutputBuffer(int fd) noexcept;
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;
  ~FdOutputBuffer() override;

  // 0 while every byte handed over so far could be written; else the errno
  // value of the first write that failed (later bytes are dropped).
  int error() const noexcept { return error_; }

 protected:
  int_type overflow(int_type byte) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  bool drain() noexcept;

  int fd_;
  int error_ = 0;
  std::array<char, 16 * 1024> buffer_{};
};

}  // namespace runner
