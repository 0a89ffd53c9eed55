#include "dirs.h"

#include <windows.h>

#include "failure.h"
#include "windows_text.h"

namespace vesk {
namespace {

bool missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool make_dirs(const std::string& dir, bool durable) {
  const std::wstring wide = win::to_wide(dir);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      throw Failure("cannot create directory " + dir + ": not a directory");
    }
    return false;
  }
  if (const DWORD error = ::GetLastError(); !missing(error))
    win::fail("cannot examine " + dir, error);
  const auto slash = dir.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0) make_dirs(dir.substr(0, slash), durable);
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return make_dirs(dir, durable);  // made by a concurrent run
    win::fail("cannot create directory " + dir, error);
  }
  return true;
}

void sync_dir(const std::string&) {
  // Windows cannot flush a directory; the entries that must be durable are
  // placed with MOVEFILE_WRITE_THROUGH instead.
}

}  // namespace vesk
