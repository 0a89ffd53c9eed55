#include "commands.h"

#include <vector>

#include "console.h"
#include "context_file.h"
#include "drop_files.h"
#include "drop_texts.h"
#include "failure.h"
#include "listener.h"
#include "spool.h"
#include "store.h"

namespace vesk {

int run_poll_listen(const PollListen& cmd) {
  // The spool first: without --setup a missing store fails before anything is made.
  Spool spool = Spool::open(store_dir(), psyche_mailbox(cmd.agent), cmd.setup);
  DropDir dir = *DropDir::open(/*create=*/true);
  return listen(cmd.agent, dir, spool, {cmd.timeout_s, cmd.pulse_s});
}

int run_psyche_download(const PsycheDownload& cmd) {
  const std::string store = store_dir();
  std::optional<DropDir> dir = DropDir::open(/*create=*/false);
  std::vector<Drop> drops;
  if (dir) {
    for (const DropKind kind : kDropKinds) {
      if (auto drop = dir->take(cmd.agent, kind)) drops.push_back(std::move(*drop));
    }
  }
  if (drops.empty()) {
    err("vesk: nothing pending for " + cmd.agent + " in " + DropDir::kPath + "\n");
    return kExitNothingPending;
  }
  std::string sections;
  for (const Drop& drop : drops) sections += pending_section(drop);
  try {
    append_context(store, cmd.agent, sections);
  } catch (...) {
    for (Drop& drop : drops) dir->give_back(drop);
    throw;
  }
  // The sections are durable in the context file now; a lost standard output
  // does not bring the drops back.
  if (!out(sections)) err("vesk: cannot write to standard output\n");
  for (Drop& drop : drops) dir->consume(drop);
  return 0;
}

int run_live_start(const LiveStart& cmd) {
  Spool spool = Spool::open(store_dir(), psyche_mailbox(cmd.agent), /*create=*/true);
  DropDir dir = *DropDir::open(/*create=*/true);
  // A signoff left by an earlier session is shown, not obeyed: it must not end
  // the listener that starts now.
  if (auto stale = dir.take(cmd.agent, DropKind::kSignoff)) {
    const bool shown = out(pending_signoff_block(cmd.agent, *stale));
    try {
      // Shown means delivered; one that could not be shown waits for a pulse.
      spool.add(drop_event(cmd.agent, *stale), /*delivered=*/shown);
    } catch (...) {
      dir.give_back(*stale);
      throw;
    }
    dir.consume(*stale);
  }
  return listen(cmd.agent, dir, spool, {std::nullopt, cmd.period_s});
}

}  // namespace vesk
