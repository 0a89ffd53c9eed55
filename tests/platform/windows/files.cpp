#include "platform/files.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <array>

#include "win32/text.h"
#include "win32/unique_handle.h"

namespace fixtures::platform {
namespace {

using FindHandle = win32::UniqueHandle<::FindClose>;

// ERROR_STOPPED_ON_SYMLINK, which MinGW's headers lack: a refused reparse
// point, as ELOOP is a refused link on POSIX.
constexpr DWORD kStoppedAtLink = 681;

// Opens the entry itself, never what a reparse point at it leads to.
// Without FILE_SHARE_DELETE, nobody can rename or replace it while it is held.
win32::Handle open_entry(const std::filesystem::path& path, DWORD access, DWORD share) {
  return win32::Handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
}

bool attributes_of(HANDLE handle, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return false;
  attributes = information.dwFileAttributes;
  return true;
}

OsError error_for(DWORD code, std::string_view operation, const std::filesystem::path& path) {
  return OsError{static_cast<int>(code), std::string(operation), path_text(path)};
}

// Opens and reads the file, which must be a regular file and not a reparse point.
std::variant<std::string, OsError> read_regular(const std::filesystem::path& file) {
  const win32::Handle handle =
      open_entry(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!handle) return OsError::from_last_error("read file", file);
  DWORD attributes = 0;
  if (!attributes_of(handle.get(), attributes)) return OsError::from_last_error("read file", file);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return error_for(kStoppedAtLink, "read file (a reparse point)", file);
  }
  // What opening a directory for reading gives without backup semantics.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return error_for(ERROR_ACCESS_DENIED, "read file", file);
  }
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    return error_for(ERROR_INVALID_PARAMETER, "read file (not a regular file)", file);
  }
  std::string bytes;
  std::array<char, 65536> buffer;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                    nullptr)) {
      return OsError::from_last_error("read file", file);
    }
    if (got == 0) return bytes;
    bytes.append(buffer.data(), got);
  }
}

std::optional<OsError> write_all(HANDLE handle, std::string_view bytes,
                                 const std::filesystem::path& file) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(handle, bytes.data(), chunk, &wrote, nullptr)) {
      return OsError::from_last_error("write file", file);
    }
    bytes.remove_prefix(wrote);
  }
  return std::nullopt;
}

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool is_dir(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Characters of an unpredictable name: 32 of them, so that each random byte
// picks one without bias.
constexpr std::string_view kNameAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::size_t kRandomNameLength = 12;  // 60 bits

}  // namespace

std::optional<OsError> create_dir_all(const std::filesystem::path& dir) {
  // The missing ancestors, nearest last; each is then made from the top down.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = dir; !at.empty() && !is_dir(at); at = at.parent_path()) {
    missing.push_back(at);
    if (at.parent_path() == at) break;
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (::CreateDirectoryW(at->c_str(), nullptr)) continue;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS && is_dir(*at)) continue;  // made meanwhile
    return error_for(code, "create directory", dir);
  }
  return std::nullopt;
}

std::optional<OsError> write_file(const std::filesystem::path& file, std::string_view bytes) {
  const win32::Handle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return OsError::from_last_error("write file", file);
  return write_all(handle.get(), bytes, file);
}

std::optional<OsError> write_new_file(const std::filesystem::path& dir, std::string_view name,
                                      std::string_view bytes, bool /*executable*/) {
  const std::filesystem::path file = dir / win32::to_wide(name);
  // The directory is held, and must be one, not a link to one, while the file is made in it.
  const win32::Handle held =
      open_entry(dir, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!held) return OsError::from_last_error("write file", file);
  DWORD attributes = 0;
  if (!attributes_of(held.get(), attributes)) return OsError::from_last_error("write file", file);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return error_for(ERROR_DIRECTORY, "write file", file);
  }
  // CREATE_NEW fails on any entry of that name, a reparse point included.
  const win32::Handle handle(
      ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return OsError::from_last_error("write file", file);
  return write_all(handle.get(), bytes, file);
}

std::variant<std::string, OsError> read_regular_file(const std::filesystem::path& file) {
  return read_regular(file);
}

std::variant<std::string, OsError> read_regular_file_below(const std::filesystem::path& root,
                                                           const std::filesystem::path& file) {
  // Each directory below root is held without delete sharing while the next
  // is opened, so none can be swapped for a link once it was checked.
  std::vector<win32::Handle> held;
  const std::filesystem::path relative = file.lexically_relative(root);
  std::filesystem::path at = root;
  for (auto component = relative.begin(); component != relative.end(); ++component) {
    if (std::next(component) == relative.end()) break;
    at /= *component;
    win32::Handle dir = open_entry(at, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!dir) return OsError::from_last_error("read file", file);
    DWORD attributes = 0;
    if (!attributes_of(dir.get(), attributes)) return OsError::from_last_error("read file", file);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return error_for(kStoppedAtLink, "read file (a reparse point)", file);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return error_for(ERROR_PATH_NOT_FOUND, "read file", file);
    }
    held.push_back(std::move(dir));
  }
  return read_regular(file);
}

int not_text_error() noexcept {
  return ERROR_NO_UNICODE_TRANSLATION;
}

std::variant<bool, OsError> entry_exists(const std::filesystem::path& path) {
  // The attributes of the entry itself: a link is not followed.
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD code = ::GetLastError();
  if (is_missing(code)) return false;
  return error_for(code, "look up", path);
}

std::vector<std::filesystem::path> list_dir(const std::filesystem::path& dir) noexcept {
  std::vector<std::filesystem::path> entries;
  try {
    WIN32_FIND_DATAW found{};
    const FindHandle find(::FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0));
    if (!find) return entries;
    do {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") entries.push_back(dir / name);
    } while (::FindNextFileW(find.get(), &found));
  } catch (...) {
    entries.clear();  // out of memory: as if it could not be listed
  }
  return entries;
}

Reach reach_below(const std::filesystem::path& root, const std::filesystem::path& file) {
  const std::filesystem::path relative = file.lexically_relative(root);
  std::filesystem::path at = root;
  for (const std::filesystem::path& component : relative) {
    at /= component;
    const DWORD attributes = ::GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Reach::absent;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Reach::through_link;
  }
  return Reach::reachable;
}

std::filesystem::path system_temp_dir() {
  // GetTempPath2W (Windows 11, Server 2022) gives SYSTEM its own directory;
  // older systems have only GetTempPathW.
  using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  TempPathFunction get_temp_path = &::GetTempPathW;
  if (const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
    if (const FARPROC found = ::GetProcAddress(kernel, "GetTempPath2W")) {
      get_temp_path = reinterpret_cast<TempPathFunction>(reinterpret_cast<void (*)()>(found));
    }
  }
  std::wstring buffer(MAX_PATH + 1, L'\0');
  DWORD length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length > buffer.size()) {
    buffer.resize(length);
    length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  buffer.resize(length <= buffer.size() ? length : 0);
  // "C:\Users\x\AppData\Local\Temp\" names the same directory without its last separator.
  while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  std::filesystem::path dir(buffer);
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(dir, error);
  return error ? dir : absolute;
}

std::variant<std::filesystem::path, OsError> make_unique_dir(const std::filesystem::path& parent,
                                                             std::string_view prefix) {
  const std::filesystem::path pattern =
      parent / win32::to_wide(std::string(prefix) + std::string(kRandomNameLength, 'X'));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<unsigned char, kRandomNameLength> random{};
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random.data(), random.size(),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return error_for(ERROR_GEN_FAILURE, "create temporary directory", pattern);
    }
    std::string name(prefix);
    for (const unsigned char byte : random) name += kNameAlphabet[byte & 31];
    const std::filesystem::path dir = parent / win32::to_wide(name);
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return OsError::from_last_error("create temporary directory", pattern);
    }
  }
  return error_for(ERROR_ALREADY_EXISTS, "create temporary directory", pattern);
}

}  // namespace fixtures::platform
