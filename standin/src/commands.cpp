#include "commands.h"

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
  int appended = 0;
  bool being_written = false;
  // Every pending drop, in the order of kDropKinds: a claim left by an
  // interrupted run before the drop at its name.
  for (const DropKind kind : kDropKinds) {
    if (!dir) break;
    while (std::optional<Drop> drop = dir->take(cmd.agent, kind, &being_written)) {
      const std::string section = pending_section(*drop);
      dir->record(*drop, [&] { append_context(store, cmd.agent, section); });
      // The section is durable in the context file now; a lost standard output
      // does not bring the drop back.
      if (!out(section)) err("vesk: cannot write to standard output\n");
      ++appended;
    }
  }
  if (appended == 0) {
    err("vesk: nothing pending for " + cmd.agent + " in " + DropDir::kPath +
        (being_written ? " (a drop is still open for writing)\n" : "\n"));
    return kExitNothingPending;
  }
  return 0;
}

int run_live_start(const LiveStart& cmd) {
  Spool spool = Spool::open(store_dir(), psyche_mailbox(cmd.agent), /*create=*/true);
  DropDir dir = *DropDir::open(/*create=*/true);
  // A signoff left by an earlier session is shown, not obeyed: it must not end
  // the listener that starts now.
  while (auto stale = dir.take(cmd.agent, DropKind::kSignoff)) {
    const bool shown = out(pending_signoff_block(cmd.agent, *stale));
    // Shown means delivered; one that could not be shown waits for a pulse.
    dir.record(*stale, [&] { spool.add(drop_event(cmd.agent, *stale), /*delivered=*/shown); });
  }
  return listen(cmd.agent, dir, spool, {std::nullopt, cmd.period_s});
}

}  // namespace vesk
