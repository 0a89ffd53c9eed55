#pragma once

#include <windows.h>

#include <utility>

namespace win32 {

// Owns one kernel handle and closes it once with `Close`. Both null and
// INVALID_HANDLE_VALUE count as none, since the API returns either.
template <BOOL(WINAPI* Close)(HANDLE)>
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, INVALID_HANDLE_VALUE));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  explicit operator bool() const noexcept { return valid(); }
  HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  void reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept {
    if (valid()) Close(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

using Handle = UniqueHandle<CloseHandle>;

}  // namespace win32
