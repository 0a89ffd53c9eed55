/*
 * Buffers stream output in a fixed array and hands it to posix::write_all when full, on sync and
 * on destruction. Once a write fails, error_ keeps its code and every later drain writes nothing.
 */
#include "fd_output.h"

#include <string_view>

#include "posix/io.h"

namespace runner {

FdOutputBuffer::FdOutputBuffer(int fd) noexcept : fd_(fd) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdOutputBuffer::~FdOutputBuffer() {
  drain();
}

bool FdOutputBuffer::drain() noexcept {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // The put area is reset before writing, so after a failure the pending bytes are dropped rather
  // than retried.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (error_ == 0 && !pending.empty()) error_ = posix::write_all(fd_, pending);
  return error_ == 0;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type byte) {
  if (!drain()) return traits_type::eof();
  // An eof argument only flushes; not_eof tells the stream that this succeeded.
  if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
  *pptr() = traits_type::to_char_type(byte);
  pbump(1);
  return byte;
}

std::streamsize FdOutputBuffer::xsputn(const char* bytes, std::streamsize count) {
  const auto size = static_cast<std::size_t>(count);
  if (size <= static_cast<std::size_t>(epptr() - pptr())) {
    traits_type::copy(pptr(), bytes, size);
    pbump(static_cast<int>(count));
    return count;
  }
  // Larger than the room left: written through, after what is pending.
  if (!drain()) return 0;
  error_ = posix::write_all(fd_, std::string_view(bytes, size));
  return error_ == 0 ? count : 0;
}

int FdOutputBuffer::sync() {
  return drain() ? 0 : -1;
}

}  // namespace runner
