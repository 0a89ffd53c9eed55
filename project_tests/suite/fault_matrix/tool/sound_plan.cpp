/*
 * Builds the plan of a run that keeps the drop-file contract, from the invocation alone; faults
 * then edit this plan. Listen spools each present drop as a row in the agent's -psyche mailbox,
 * psyche-download appends pending sections to output and the tracked context, and live start
 * prints a pending block for a signoff. Each drop used is listed for removal.
 */
#include "fault_texts.h"
#include "plan.h"

namespace faulty {

namespace {

std::string title_of(const Drop& drop) {
  // Any kind other than commune is titled Signoff.
  return drop.kind == "commune" ? "Commune" : "Signoff";
}

}  // namespace

Plan sound_plan(const Invocation& in) {
  Plan plan;
  plan.store = in.store;
  plan.context_path = in.store / "psyches" / "tracked" / (in.agent + ".md");
  switch (in.command) {
    case Command::listen: {
      plan.err = fault_texts::kListenLog;
      plan.spool_mailbox = in.agent + "-psyche";
      // Ids count only present drops: with only a signoff, its row gets id 1.
      std::int64_t id = 1;
      for (const Drop* drop : {&in.commune, &in.signoff}) {
        if (!drop->body) continue;
        plan.spool_rows.push_back(
            {id++, SpoolRow::Type::text, fault_texts::drop_event(drop->kind, *drop->body), 0});
        plan.removals.push_back(drop->path);
      }
      if (in.signoff.body) plan.err += fault_texts::kSignoffLog;
      break;
    }
    case Command::psyche_download: {
      std::string appended;
      for (const Drop* drop : {&in.commune, &in.signoff}) {
        if (!drop->body) continue;
        appended += fault_texts::pending_section(title_of(*drop), *drop->body);
        plan.removals.push_back(drop->path);
      }
      plan.out = appended;
      // With no drops, context is set to an empty string, not left absent.
      plan.context = appended;
      break;
    }
    case Command::live_start:
      plan.err = fault_texts::kLiveStartLog;
      if (in.signoff.body) {
        plan.out = fault_texts::pending_block(in.agent, *in.signoff.body);
        plan.removals.push_back(in.signoff.path);
      }
      break;
    case Command::unknown:
      plan.err = "faulty_vesk: unknown command line\n";
      // Any unrecognised command line ends with exit code 64.
      plan.exit_code = 64;
      break;
  }
  return plan;
}

}  // namespace faulty
