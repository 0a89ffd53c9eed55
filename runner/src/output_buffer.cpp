/*
 * Collects bytes in the fixed put area and hands them to the handle in drain, which overflow,
 * sync, the destructor and oversized writes all call. The first failed write's code sticks in
 * error_, and from then on each drain empties the buffer without writing, so later bytes are
 * dropped rather than retried.
 */
#include "output_buffer.h"

#include <string_view>

namespace runner {

OutputBuffer::OutputBuffer(system::OutputHandle target) noexcept : target_(target) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

OutputBuffer::~OutputBuffer() {
  drain();
}

bool OutputBuffer::drain() noexcept {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (error_ == 0 && !pending.empty()) error_ = system::write_all(target_, pending);
  return error_ == 0;
}

OutputBuffer::int_type OutputBuffer::overflow(int_type byte) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
  *pptr() = traits_type::to_char_type(byte);
  pbump(1);
  return byte;
}

std::streamsize OutputBuffer::xsputn(const char* bytes, std::streamsize count) {
  const auto size = static_cast<std::size_t>(count);
  if (size <= static_cast<std::size_t>(epptr() - pptr())) {
    traits_type::copy(pptr(), bytes, size);
    pbump(static_cast<int>(count));
    return count;
  }
  // Larger than the room left: written through, after what is pending.
  if (!drain()) return 0;
  // Example: 10 KiB pending in the 16 KiB buffer and an 8 KiB write arrive; the 10 KiB go out
  // first, then the 8 KiB straight from the caller, keeping byte order without copying.
  error_ = system::write_all(target_, std::string_view(bytes, size));
  return error_ == 0 ? count : 0;
}

int OutputBuffer::sync() {
  return drain() ? 0 : -1;
}

}  // namespace runner
