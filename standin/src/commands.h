// The three commands; each returns the process exit code and throws Failure
// when it cannot do its work.
#pragma once

#include "cli.h"

namespace vesk {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitNothingPending = 4;

int run_poll_listen(const PollListen& cmd);
int run_psyche_download(const PsycheDownload& cmd);
int run_live_start(const LiveStart& cmd);

}  // namespace vesk
