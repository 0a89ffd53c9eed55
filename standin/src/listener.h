// The listener: records the agent's drops as they appear in `.claude` until a
// signoff drop, a pulse or the timeout ends it.
#pragma once

#include <optional>
#include <string_view>

#include "drop_files.h"
#include "spool.h"

namespace vesk {

struct ListenLimits {
  std::optional<long> timeout_s;  // end with kExitTimeout after this long
  std::optional<long> pulse_s;    // look for undelivered messages this often
};

inline constexpr int kExitTimeout = 3;

// Returns 0 after a signoff drop or a pulse, kExitTimeout at the timeout;
// throws Failure when recording fails (the drop then stays in place).
int listen(std::string_view agent, DropDir& dir, Spool& spool, const ListenLimits& limits);

struct Scan {
  bool signoff = false;        // a signoff was recorded: the listener ends
  bool being_written = false;  // a drop is there that a writer still has open
};

// Records every pending drop of the agent in the spool, commune first, up to
// and including a signoff.
Scan record_pending(std::string_view agent, DropDir& dir, Spool& spool);

}  // namespace vesk
