#include "listener.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "console.h"
#include "drop_texts.h"
#include "failure.h"
#include "posix/eintr.h"
#include "posix/unique_fd.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLookAgain = std::chrono::milliseconds(50);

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

int wait_ms(Clock::time_point now, Clock::time_point until) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

}  // namespace

Scan record_pending(std::string_view agent, DropDir& dir, Spool& spool) {
  Scan scan;
  for (const DropKind kind : kDropKinds) {
    while (auto drop = dir.take(agent, kind, &scan.being_written)) {
      dir.record(*drop, [&] { spool.add(drop_event(agent, *drop), /*delivered=*/false); });
      if (kind == DropKind::kSignoff) {
        err("vesk: signoff dropped for " + std::string(agent) + "; listener exiting\n");
        scan.signoff = true;
        return scan;
      }
    }
  }
  return scan;
}

int listen(std::string_view agent, DropDir& dir, Spool& spool, const ListenLimits& limits) {
  // Watch before the first scan, so that a drop written in between is not missed.
  const posix::UniqueFd watch = watch_drop_dir();
  const auto start = Clock::now();
  const auto never = Clock::time_point::max();
  const auto deadline = limits.timeout_s ? start + std::chrono::seconds(*limits.timeout_s) : never;
  const auto pulse = std::chrono::seconds(limits.pulse_s.value_or(0));
  auto next_pulse = limits.pulse_s ? start : never;
  err("vesk: listening for drops of " + std::string(agent) + " in " + DropDir::kPath + "\n");

  bool scan = true;
  auto next_look = never;  // at a drop that its writer still had open
  for (;;) {
    if (scan) {
      const Scan found = record_pending(agent, dir, spool);
      if (found.signoff) return 0;
      // Its writer's close is seen only when it wrote under the drop's name (not
      // so for a hard link or an O_TMPFILE linked into place): look again soon.
      next_look = found.being_written ? Clock::now() + kLookAgain : never;
    }
    const auto now = Clock::now();
    if (now >= next_pulse) {
      if (spool.has_undelivered()) {
        if (!out("PULSE_TRIGGER\n")) fail_errno("cannot write to standard output");
        return 0;
      }
      while (next_pulse <= now) next_pulse += pulse;
    }
    if (now >= deadline) {
      err("vesk: listener for " + std::string(agent) + " timed out after " +
          std::to_string(*limits.timeout_s) + " s\n");
      return kExitTimeout;
    }
    pollfd pfd{watch.get(), POLLIN, 0};
    const auto until = std::min({deadline, next_pulse, next_look});
    const int ready = posix::retry_eintr(
        [&] { return ::poll(&pfd, 1, until == never ? -1 : wait_ms(now, until)); });
    if (ready < 0) fail_errno("cannot wait for change events");
    scan = (ready > 0 && drain_events(watch.get(), agent)) || Clock::now() >= next_look;
  }
}

}  // namespace vesk
