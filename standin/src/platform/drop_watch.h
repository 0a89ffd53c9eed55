// Change events of the drop directory `.claude`, which a listener sleeps on.
#pragma once

#include <string>
#include <string_view>

#include "platform_handle.h"

namespace vesk {

class DropWatch {
 public:
  // Starts watching `.claude`; a Failure when it cannot be watched.
  explicit DropWatch(std::string_view agent);

  // Waits at most timeout_ms (negative: without a limit) for changes; returns
  // whether any of them may have made one of the agent's drops takeable.
  bool wait(int timeout_ms);

 private:
  std::string agent_;
  platform::WatchHandle handle_;
};

}  // namespace vesk
