/*
 * Windows versions of the whole-file helpers. Each opens a handle that shares read and write
 * access and is not inherited. Reads go in 64 KiB chunks until a zero-byte read, and writes are a
 * single WriteFile call. Failures come back as nothing or false.
 */
#include "test_support/files.h"

#include <windows.h>


#include "win32/unique_handle.h"

namespace test_support {
namespace {

// Not inheritable: no child started meanwhile holds the file open.
win32::Handle open_file(const std::filesystem::path& file, DWORD access, DWORD disposition) {
  return win32::Handle(::CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Success needs both the call to succeed and the full count written; a partial write is failure
// and is not retried.
bool write_bytes(HANDLE handle, std::string_view bytes) {
  DWORD written = 0;
  return ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) !=
             0 &&
         written == bytes.size();
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  const win32::Handle handle = open_file(file, GENERIC_READ, OPEN_EXISTING);
  if (!handle) return std::nullopt;
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(handle.get(), chunk, sizeof chunk, &got, nullptr) == 0) return std::nullopt;
    // A successful read of zero bytes is the end of the file.
    if (got == 0) return bytes;
    bytes.append(chunk, got);
  }
}

bool write_whole_file(const std::filesystem::path& file, std::string_view bytes) {
  // CREATE_ALWAYS creates the file or truncates it, as O_CREAT | O_TRUNC does.
  const win32::Handle handle = open_file(file, GENERIC_WRITE, CREATE_ALWAYS);
  return handle && write_bytes(handle.get(), bytes);
}

// OPEN_ALWAYS creates the file when it is missing and otherwise keeps what it holds.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  // FILE_APPEND_DATA alone: every write goes to the end, as O_APPEND.
  const win32::Handle handle = open_file(file, FILE_APPEND_DATA, OPEN_ALWAYS);
  return handle && write_bytes(handle.get(), bytes);
}

}  // namespace test_support
