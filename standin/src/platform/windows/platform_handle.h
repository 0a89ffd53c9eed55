// The handles the stand-in holds, in Windows terms.
#pragma once

#include <windows.h>

#include "win32/unique_handle.h"

namespace vesk::platform {

template <BOOL(WINAPI* Close)(HANDLE)>
using UniqueHandle = win32::UniqueHandle<Close>;

using FileHandle = UniqueHandle<CloseHandle>;                   // a directory or a drop file
using WatchHandle = UniqueHandle<FindCloseChangeNotification>;  // a change notification

}  // namespace vesk::platform
