#include "context_file.h"

#include <windows.h>

#include <cwctype>

#include "dirs.h"
#include "failure.h"
#include "platform_handle.h"
#include "store.h"
#include "windows_text.h"

namespace vesk {
namespace {

using platform::FileHandle;
using Handle = platform::UniqueHandle<CloseHandle>;

// Runs append one at a time: each copy starts from the file the last one
// left. A named mutex per context file serialises them, and a run that dies
// holding it hands it on (abandoned) instead of blocking the next for ever.
class AppendLock {
 public:
  explicit AppendLock(const std::string& path) {
    std::wstring full(MAX_PATH, L'\0');
    const std::wstring wide = win::to_wide(path);
    DWORD n =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
      full.resize(n);
      n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    }
    if (n == 0) win::fail("cannot lock context file " + path);
    full.resize(n);
    // Names are case-insensitive on Windows; a mutex name may not hold
    // backslashes and is short, so it carries a hash of the path (FNV-1a).
    unsigned long long hash = 14695981039346656037ULL;
    for (const wchar_t c : full) {
      hash = (hash ^ static_cast<unsigned long long>(std::towlower(c))) * 1099511628211ULL;
    }
    const std::wstring name = L"Local\\vesk-context-" + std::to_wstring(hash);
    mutex_.reset(::CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex_) win::fail("cannot lock context file " + path);
    const DWORD waited = ::WaitForSingleObject(mutex_.get(), INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      win::fail("cannot lock context file " + path);
    }
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;
  ~AppendLock() { ::ReleaseMutex(mutex_.get()); }

 private:
  Handle mutex_;
};

// What the context file holds now; empty when there is none yet. Never read
// through a symbolic link or junction.
std::string read_context(const std::string& path) {
  const FileHandle file(
      ::CreateFileW(win::to_wide(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    win::fail("cannot open context file " + path, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    win::fail("cannot examine context file " + path);
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY) ||
      ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw Failure("context file " + path + " is not a regular file");
  }
  std::string content;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
      win::fail("cannot read context file " + path);
    }
    if (n == 0) return content;
    content.append(buf, n);
  }
}

// Removes the half-made copy unless it was put in place.
class TempFile {
 public:
  explicit TempFile(std::wstring path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!placed_) (void)::DeleteFileW(path_.c_str());
  }
  const std::wstring& path() const { return path_; }
  void placed() { placed_ = true; }

 private:
  std::wstring path_;
  bool placed_ = false;
};

}  // namespace

void append_context(const std::string& store, std::string_view agent, std::string_view text) {
  const std::string dir = tracked_dir(store);
  make_dirs(dir, /*durable=*/true);
  const std::string name = std::string(agent) + ".md";
  const std::string path = dir + "/" + name;
  const AppendLock lock(path);

  std::string content = read_context(path);
  // A section header must start a line, also after earlier text without a line end.
  if (!content.empty() && content.back() != '\n') content += '\n';
  content.append(text);

  // Agent names never start with '.', so this never names another agent's file.
  TempFile copy(
      win::to_wide(dir + "/." + name + "." + std::to_string(::GetCurrentProcessId()) + ".new"));
  {
    FileHandle file(::CreateFileW(copy.path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) win::fail("cannot write context file " + path);
    std::string_view rest = content;
    while (!rest.empty()) {
      const DWORD chunk = rest.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest.size());
      DWORD written = 0;
      if (!::WriteFile(file.get(), rest.data(), chunk, &written, nullptr)) {
        win::fail("cannot write context file " + path);
      }
      rest.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file.get())) win::fail("cannot write context file " + path);
  }
  // Replaces the file (or a link at its name, never what a link points to).
  if (!::MoveFileExW(copy.path().c_str(), win::to_wide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    win::fail("cannot write context file " + path);
  }
  copy.placed();
}

}  // namespace vesk
