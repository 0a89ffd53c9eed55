// The handles the stand-in holds, in POSIX terms.
#pragma once

#include "posix/unique_fd.h"

namespace vesk::platform {

using FileHandle = posix::UniqueFd;   // a directory or a drop file
using WatchHandle = posix::UniqueFd;  // an inotify instance

}  // namespace vesk::platform
