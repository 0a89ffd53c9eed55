#include "listener.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "console.h"
#include "drop_texts.h"
#include "failure.h"
#include "platform/drop_watch.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLookAgain = std::chrono::milliseconds(50);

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
  DropWatch watch(agent);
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
    const auto until = std::min({deadline, next_pulse, next_look});
    const bool changed = watch.wait(until == never ? -1 : wait_ms(now, until));
    scan = changed || Clock::now() >= next_look;
  }
}

}  // namespace vesk
