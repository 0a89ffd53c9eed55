#include "platform/drop_watch.h"

#include "drop_files.h"
#include "windows_text.h"

namespace vesk {
namespace {

platform::WatchHandle watch_drop_dir() {
  // A drop appears by a create or a rename and grows by writes; a claim going
  // away frees the way for the next drop of its kind. The notification names
  // no file, so every change brings a scan.
  platform::WatchHandle watch(::FindFirstChangeNotificationW(
      win::to_wide(DropDir::kPath).c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE));
  if (!watch) win::fail("cannot watch " + std::string(DropDir::kPath));
  return watch;
}

}  // namespace

DropWatch::DropWatch(std::string_view agent) : agent_(agent), handle_(watch_drop_dir()) {}

bool DropWatch::wait(int timeout_ms) {
  const DWORD waited = ::WaitForSingleObject(
      handle_.get(), timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
  if (waited == WAIT_TIMEOUT) return false;
  if (waited != WAIT_OBJECT_0 || !::FindNextChangeNotification(handle_.get())) {
    win::fail("cannot wait for change events of " + std::string(DropDir::kPath));
  }
  return true;
}

}  // namespace vesk
