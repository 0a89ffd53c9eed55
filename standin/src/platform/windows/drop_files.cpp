#include "drop_files.h"

#include <algorithm>

#include "console.h"
#include "failure.h"
#include "utf8/utf8.h"
#include "windows_text.h"

namespace vesk {
namespace {

std::string shown(const std::string& name) {
  return std::string(DropDir::kPath) + "/" + name;
}

std::wstring entry_path(const std::string& name) {
  return win::to_wide(std::string(DropDir::kPath) + "\\" + name);
}

enum class Status { kAbsent, kLocked, kBeingWritten, kRefused, kReady };

struct Inspected {
  Status status = Status::kAbsent;
  platform::FileHandle handle;
  std::string text;
  BY_HANDLE_FILE_INFORMATION info{};
};

Inspected with_status(Status status) {
  return {status, {}, {}, {}};
}

Inspected refuse(const std::string& name, const std::string& why) {
  err("vesk: refusing drop " + shown(name) + ": " + why + "; left in place\n");
  return with_status(Status::kRefused);
}

// The lock that keeps two runs from recording one drop: one byte far beyond
// the end of any drop, so that it never stands in the way of a read.
bool lock_drop(HANDLE handle, DWORD& error) {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return true;
  }
  error = ::GetLastError();
  return false;
}

timespec to_timespec(const FILETIME& time) {
  // 100-nanosecond steps since 1601-01-01.
  constexpr unsigned long long kUnixEpoch = 116444736000000000ULL;
  const unsigned long long ticks =
      (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const unsigned long long since = ticks > kUnixEpoch ? ticks - kUnixEpoch : 0;
  timespec when{};
  when.tv_sec = static_cast<time_t>(since / 10000000ULL);
  when.tv_nsec = static_cast<long>((since % 10000000ULL) * 100);
  return when;
}

// Opens, locks and reads one entry of the drop directory without following a
// symbolic link or junction. The share mode lets no writer in: while a writer
// has the file open, the open fails with a sharing violation; while we hold
// it, no writer can open it. Deleting stays shared, so that the file can be
// claimed and removed while it is held.
Inspected inspect(const std::string& name) {
  Inspected found;
  found.handle.reset(::CreateFileW(
      entry_path(name).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!found.handle) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return found;
    if (error == ERROR_SHARING_VIOLATION) return with_status(Status::kBeingWritten);
    // A drop that another run has removed, but still holds open, cannot be
    // opened until that run lets it go: it is that run's.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING) {
      return with_status(Status::kLocked);
    }
    return refuse(name, win::error_text(error));
  }
  if (!::GetFileInformationByHandle(found.handle.get(), &found.info)) {
    win::fail("cannot examine " + shown(name));
  }
  if (found.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return refuse(name, "it is a symbolic link or another reparse point");
  }
  if ((found.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      ::GetFileType(found.handle.get()) != FILE_TYPE_DISK) {
    return refuse(name, "it is not a regular file");
  }
  if (DWORD error = 0; !lock_drop(found.handle.get(), error)) {
    if (error == ERROR_LOCK_VIOLATION) return with_status(Status::kLocked);
    win::fail("cannot lock " + shown(name), error);
  }
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(found.handle.get(), FileStandardInfo, &standard,
                                      sizeof standard)) {
    win::fail("cannot examine " + shown(name));
  }
  // Another run recorded and removed it while we waited for the name.
  if (standard.DeletePending) return with_status(Status::kAbsent);
  const long long size = standard.EndOfFile.QuadPart;
  if (size > kMaxDropBytes) {
    return refuse(name, "it is " + std::to_string(size) + " bytes, over the limit of " +
                            std::to_string(kMaxDropBytes));
  }
  // Read one byte past the limit: no writer can grow it now, but say so
  // plainly should one have done it between the size and the read.
  const size_t most = static_cast<size_t>(kMaxDropBytes) + 1;
  found.text.resize(std::min(static_cast<size_t>(size) + 1, most));
  size_t got = 0;
  while (got < found.text.size()) {
    DWORD n = 0;
    if (!::ReadFile(found.handle.get(), found.text.data() + got,
                    static_cast<DWORD>(found.text.size() - got), &n, nullptr)) {
      win::fail("cannot read " + shown(name));
    }
    if (n == 0) break;
    got += n;
  }
  found.text.resize(got);
  if (got > static_cast<size_t>(kMaxDropBytes)) {
    return refuse(name, "it is over the limit of " + std::to_string(kMaxDropBytes) + " bytes");
  }
  // Drop text goes into the spool and the context file as UTF-8 text.
  if (!utf8::is_valid(found.text)) return refuse(name, "it is not valid UTF-8 text");
  found.status = Status::kReady;
  return found;
}

// An atomic rename that never replaces what is at `to`.
bool rename_noreplace(const std::string& from, const std::string& to) {
  return ::MoveFileExW(entry_path(from).c_str(), entry_path(to).c_str(), 0) != 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const std::string& name) {
  const platform::FileHandle now(
      ::CreateFileW(entry_path(name).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION b{};
  return now && ::GetFileInformationByHandle(now.get(), &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

Drop make_drop(DropKind kind, Inspected&& found, std::string name, std::string claim) {
  return Drop{kind,
              std::move(found.text),
              to_timespec(found.info.ftLastWriteTime),
              std::move(name),
              std::move(claim),
              std::move(found.handle)};
}

}  // namespace

std::optional<DropDir> DropDir::open(bool create) {
  const std::wstring path = win::to_wide(kPath);
  if (create && !::CreateDirectoryW(path.c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    win::fail(std::string("cannot create ") + kPath);
  }
  // Held without sharing deletion, so that the directory cannot be removed,
  // renamed or swapped for a link while drops are taken from it.
  platform::FileHandle dir(::CreateFileW(
      path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!dir) {
    const DWORD error = ::GetLastError();
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && !create) {
      return std::nullopt;
    }
    win::fail(std::string("cannot open ") + kPath, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(dir.get(), &info))
    win::fail(std::string("cannot examine ") + kPath);
  // Only a real directory inside the working directory: a link or junction
  // could hand us (and let us consume) drops that belong somewhere else.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw Failure(std::string(kPath) +
                  " is a symbolic link or junction; drops are taken only from a real directory " +
                  kPath + " inside the working directory, so nothing was taken");
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw Failure(std::string("cannot open ") + kPath + ": not a directory");
  }
  return DropDir(std::move(dir));
}

std::optional<Drop> DropDir::take_once(std::string_view agent, DropKind kind, bool& retry,
                                       bool& being_written) {
  std::string name = drop_name(agent, kind);
  std::string claim = claim_name(agent, kind);

  Inspected left = inspect(claim);
  switch (left.status) {
    case Status::kReady:
      return make_drop(kind, std::move(left), std::move(name), std::move(claim));
    case Status::kLocked:
      return std::nullopt;  // another run is recording this kind
    case Status::kBeingWritten:
      being_written = true;  // a writer reopened a claim: wait for it
      return std::nullopt;
    case Status::kRefused:
      // Not something a run of ours claimed: move it to where it can be seen.
      (void)rename_noreplace(claim, name);
      break;
    case Status::kAbsent:
      break;
  }

  Inspected fresh = inspect(name);
  if (fresh.status == Status::kBeingWritten) being_written = true;
  if (fresh.status != Status::kReady) return std::nullopt;
  if (!rename_noreplace(name, claim)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_ALREADY_EXISTS ||
        error == ERROR_FILE_EXISTS || error == ERROR_ACCESS_DENIED) {
      return std::nullopt;  // another run came first
    }
    win::fail("cannot claim " + shown(name), error);
  }
  if (!same_file(fresh.info, claim)) {
    // The name was given to another file between the check and the move: put
    // that one back and look again.
    (void)rename_noreplace(claim, name);
    retry = true;
    return std::nullopt;
  }
  return make_drop(kind, std::move(fresh), std::move(name), std::move(claim));
}

void DropDir::consume(Drop& drop) {
  // Removed through the handle that holds the lock, so that no other run can
  // take the claim for one left by a run that died.
  FILE_DISPOSITION_INFO remove{TRUE};
  if (!::SetFileInformationByHandle(drop.lock.get(), FileDispositionInfo, &remove, sizeof remove)) {
    err("vesk: recorded " + shown(drop.name) + " but could not remove " + shown(drop.claim) + ": " +
        win::error_text(::GetLastError()) + "\n");
  }
  drop.lock.reset();
}

void DropDir::give_back(Drop& drop) noexcept {
  // Unlock first, so that a listener woken by the move back is not turned away.
  drop.lock.reset();
  if (!rename_noreplace(drop.claim, drop.name)) {
    err("vesk: kept " + shown(drop.name) + " as " + shown(drop.claim) + " (" +
        win::error_text(::GetLastError()) + "); the next run takes it up first\n");
  }
}

}  // namespace vesk
