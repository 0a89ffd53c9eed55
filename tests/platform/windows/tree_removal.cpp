#include "platform/tree_removal.h"

#include <windows.h>

#include <chrono>
#include <string>

#include "win32/text.h"
#include "win32/unique_handle.h"

namespace fixtures {
namespace {

using FindHandle = win32::UniqueHandle<::FindClose>;
using Clock = std::chrono::steady_clock;

// Virus scanners and indexers open new files for a moment; a removal that
// meets one waits for it, this long in all, a few milliseconds at a time.
constexpr std::chrono::milliseconds kRetryBudget{2000};
constexpr DWORD kRetryPauseMs = 10;

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// A file another process holds without delete sharing, or one already marked
// for deletion whose last handle is still open (its directory is then not
// empty yet).
bool is_transient(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED || code == ERROR_DIR_NOT_EMPTY;
}

class TreeRemover {
 public:
  RemovalOutcome remove(const std::filesystem::path& path) {
    remove_entry(path, path_text(path));
    return outcome_;
  }

 private:
  static std::string path_text(const std::filesystem::path& path) {
    return win32::to_utf8(path.native());
  }

  void remove_entry(const std::filesystem::path& path, const std::string& shown) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = ::GetLastError();
      if (!is_missing(code)) note(shown, code);
      return;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 && !clear_read_only(path)) {
      note(shown, ::GetLastError());
      return;
    }
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A symbolic link or junction goes as the link it is: RemoveDirectoryW and
    // DeleteFileW remove the reparse point itself, never what it leads to.
    if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
        !empty_directory(path, shown)) {
      return;
    }
    const auto removed = [&] {
      return directory ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    };
    while (!removed()) {
      const DWORD code = ::GetLastError();
      if (is_missing(code)) return;
      if (!is_transient(code) || !pause_for_retry()) {
        note(shown, code);
        return;
      }
    }
  }

  // Removes what is in the directory. It is held open without delete sharing
  // meanwhile, so that it cannot be moved or swapped for a link while its
  // entries are removed by path; and it is checked through that handle to be
  // the directory it was, not a reparse point put in its place since.
  bool empty_directory(const std::filesystem::path& path, const std::string& shown) {
    const win32::Handle held(
        ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held) {
      note(shown, ::GetLastError());
      return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(held.get(), &information)) {
      note(shown, ::GetLastError());
      return false;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      note(shown, "changed during removal");
      return false;
    }
    WIN32_FIND_DATAW found{};
    const FindHandle find(::FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0));
    if (!find) {
      note(shown, ::GetLastError());
      return false;
    }
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      remove_entry(path / name, shown + "\\" + win32::to_utf8(name));
    } while (::FindNextFileW(find.get(), &found));
    return true;
  }

  // Through a handle to the entry itself: SetFileAttributesW would reach the
  // target of a link.
  static bool clear_read_only(const std::filesystem::path& path) {
    const win32::Handle handle(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) return false;
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic)) {
      return false;
    }
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    // 0 would mean "leave as is"; a file with no attribute left is "normal".
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic) != 0;
  }

  bool pause_for_retry() {
    if (Clock::now() - started_ >= kRetryBudget) return false;
    ::Sleep(kRetryPauseMs);
    return true;
  }

  void note(const std::string& where, DWORD code) { note(where, win32::system_message(code)); }

  void note(const std::string& where, std::string_view what) {
    if (!outcome_.complete) return;  // the first reason is the one shown
    outcome_.complete = false;
    outcome_.reason = where + ": " + std::string(what);
  }

  Clock::time_point started_ = Clock::now();
  RemovalOutcome outcome_;
};

}  // namespace

RemovalOutcome remove_tree(const std::filesystem::path& path) noexcept {
  try {
    // "dir\" names the same entry as "dir".
    const std::filesystem::path entry = path.has_filename() ? path : path.parent_path();
    return TreeRemover().remove(entry);
  } catch (...) {
    return {false, win32::to_utf8(path.native()) + ": out of memory"};
  }
}

}  // namespace fixtures
