#include "platform/drop_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "drop_files.h"
#include "failure.h"
#include "posix/eintr.h"

namespace vesk {
namespace {

posix::UniqueFd watch_drop_dir() {
  posix::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch) fail_errno("cannot watch " + std::string(DropDir::kPath));
  // A drop appears by a create (a new file, a hard link, an O_TMPFILE linked
  // into place) or a move, and becomes takeable when its writer closes it.
  // Deletions and moves away matter for claims: a drop queued behind another
  // run's claim becomes takeable when that claim goes.
  const uint32_t mask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(watch.get(), DropDir::kPath, mask) < 0) {
    fail_errno("cannot watch " + std::string(DropDir::kPath));
  }
  return watch;
}

// Reads the queued events; returns whether any of them calls for a new scan.
bool drain_events(int fd, std::string_view agent) {
  alignas(inotify_event) char buf[8192];
  bool rescan = false;
  for (;;) {
    const ssize_t n = posix::retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n < 0) {
      if (errno == EAGAIN) return rescan;
      fail_errno("cannot read change events of " + std::string(DropDir::kPath));
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        throw Failure(std::string(DropDir::kPath) + " was removed or moved away; listener stops");
      }
      if (event->mask & IN_Q_OVERFLOW) rescan = true;
      if (event->len > 0 && DropDir::concerns(agent, event->name)) rescan = true;
    }
  }
}

}  // namespace

DropWatch::DropWatch(std::string_view agent) : agent_(agent), handle_(watch_drop_dir()) {}

bool DropWatch::wait(int timeout_ms) {
  pollfd pfd{handle_.get(), POLLIN, 0};
  const int ready = posix::retry_eintr([&] { return ::poll(&pfd, 1, timeout_ms); });
  if (ready < 0) fail_errno("cannot wait for change events");
  return ready > 0 && drain_events(handle_.get(), agent_);
}

}  // namespace vesk
