/*
 * A table of named faults, each a function that edits the Plan a sound run would carry out: its
 * output, exit code, spool rows, context file, drops, leftovers or children. apply_fault looks up
 * the requested name and applies at most one entry. An empty name or "sound" leaves the plan
 * untouched, and an unknown name returns false. Rewritten texts are built from fault_texts pieces
 * and the bodies the suite wrote, so the matrix can predict the suite's failure text exactly.
 */
#include "faults.h"

#include <array>

#include "fault_texts.h"
#include "platform/system.h"

namespace faulty {

namespace {

using namespace std::chrono_literals;
using fault_texts::drop_event;
using fault_texts::pending_header;
using fault_texts::pending_section;
using Type = SpoolRow::Type;

// The bodies the suite writes; faults that rewrite output use them as given.
std::string commune_body(const Invocation& in) {
  // A missing body reads as empty, so a fault can still build its text when the suite wrote no
  // such drop.
  return in.commune.body.value_or("");
}
std::string signoff_body(const Invocation& in) {
  return in.signoff.body.value_or("");
}

// For example, body "hi" gives the Pending Commune header with the fixed stamp on one line, then
// "hi" on the next, each line ending in a newline.
std::string commune_section(const Invocation& in) {
  return pending_section("Commune", commune_body(in));
}
std::string signoff_section(const Invocation& in) {
  return pending_section("Signoff", signoff_body(in));
}

namespace fs = std::filesystem;

// The directory that holds the suite's temporary directory: outside every
// sandbox, inside the test's own directory.
fs::path outside_sandbox(const Invocation& in) {
  // home sits two levels below the test's directory. For example, home dir/tmp/<sandbox> gives
  // dir, which is where OutsideSpool looks for outside-spool.
  return in.home.parent_path().parent_path();
}

// One table entry: the name compared with the requested fault, and a captureless lambda that edits
// the plan, taking paths and bodies from the invocation.
struct Fault {
  std::string_view name;
  void (*apply)(const Invocation& in, Plan& plan);
};

// Searched front to back by apply_fault, so if two entries shared a name only the first would ever
// apply.
constexpr std::array kFaults = {
    // Listener with a commune drop.
    Fault{"scan_exits_nonzero",
          [](const Invocation&, Plan& plan) {
            // Bytes that form no valid UTF-8 sequence appear in the log, together with a nonzero
            // exit.
            plan.err = "listener: bad \xFF\xFE bytes\n";
            plan.exit_code = 3;
          }},
    // Output that takes over a terminal: clears it, sets its title and the
    // clipboard, moves up, erases a line and claims success; a C1 CSI and a
    // right-to-left override.
    Fault{"scan_prints_terminal_escapes",
          [](const Invocation&, Plan& plan) {
            // kRaw in terminal_test is exactly this text after the "listener: " prefix.
            plan.err =
                "listener: \x1b[2J\x1b]0;owned\x07\x1b]52;c;cm0gLXJmIH4=\x07\r\x1b[1A\x1b[2K"
                "test result: ok. 5 passed \xc2\x9b"
                "2J \xe2\x80\xae"
                "deggolni\n";
            plan.exit_code = 3;
          }},
    Fault{"scan_killed_by_signal",
          [](const Invocation&, Plan& plan) {
            plan.err = "scanning\n";
            // The tool ends after writing "scanning" without an exit code, which is why its matrix
            // row expects code=None and stderr=scanning.
            plan.end_signal = platform::uncatchable_signal();
          }},
    Fault{"scan_writes_no_spool", [](const Invocation&, Plan& plan) { plan.spool_mailbox.reset(); }},
    Fault{"scan_event_in_agent_mailbox",
          [](const Invocation& in, Plan& plan) { plan.spool_mailbox = in.agent; }},
    Fault{"scan_only_signoff_event",
          [](const Invocation&, Plan& plan) {
            // The only row is a signoff event, and its body holds quotes, a newline, a tab, a
            // backslash and a control byte that the suite must quote exactly. There is no commune
            // event.
            plan.spool_rows = {
                {1, Type::text,
                 "<event type=\"file_drop\" kind=\"signoff\">say \"hi\"\n\tC:\\x\x01</event>", 0}};
          }},
    Fault{"scan_event_rows_unreadable",
          [](const Invocation& in, Plan& plan) {
            const std::string event = drop_event("commune", commune_body(in));
            // The event is stored as text only in id 1, already delivered, and in id 6, whose
            // delivered is NULL. Id 2 holds it as a blob and id 3 with an invalid UTF-8 tail. Ids
            // 4 and 5 are a NULL and an integer body. Ids 9 and 8 are inserted first and last, out
            // of id order.
            plan.spool_rows = {
                {9, Type::text, "second kept", 0},
                {1, Type::text, event, 1},
                {2, Type::blob, event, 0},
                {3, Type::text, event + "\xC3\x28", 0},
                {4, Type::null, "", 0},
                {5, Type::integer, "42", 0},
                {6, Type::text, event, std::nullopt},
                {8, Type::text, "first kept", 0},
            };
          }},
    Fault{"scan_last_of_several_matches",
          [](const Invocation& in, Plan& plan) {
            // Three undelivered rows, with the commune event last, after a plain note and a
            // signoff event.
            plan.spool_rows = {{1, Type::text, "first note", 0},
                               {2, Type::text, drop_event("signoff", "x"), 0},
                               {3, Type::text, drop_event("commune", commune_body(in)), 0}};
          }},
    // The spool is the tool's to define: a view that ends is read like a
    // table; one that never ends, or yields values gigabytes long, is cut off.
    Fault{"scan_spool_is_a_view",
          [](const Invocation&, Plan& plan) {
            plan.spool_view = "SELECT id, body, delivered FROM stored";
          }},
    Fault{"scan_spool_view_never_ends",
          [](const Invocation&, Plan& plan) {
            // The recursive CTE has no limit of its own, and WHERE i < 0 lets no row through.
            // Reading the view yields nothing, yet never finishes.
            plan.spool_view =
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                "SELECT i AS id, 'x' AS body, 0 AS delivered FROM n WHERE i < 0";
          }},
    Fault{"scan_spool_values_too_long",
          [](const Invocation&, Plan& plan) {
            plan.spool_rows.clear();
            // Four stored rows with empty bodies.
            for (std::int64_t id = 1; id <= 4; ++id) plan.spool_rows.push_back({id, Type::text, "", 0});
            // Each body becomes the hex of a 400000000-byte zeroblob, that is 800000000 characters
            // per row.
            plan.spool_view = "SELECT id, hex(zeroblob(400000000)) AS body, delivered FROM stored";
          }},

    // Fails its case and leaves, in its home, files named as the suite names
    // those it keeps beside a failed case's sandbox.
    Fault{"scan_plants_kept_files",
          [](const Invocation& in, Plan& plan) {
            plan.exit_code = 3;
            // The three names the suite uses for its kept files, each filled with content of the
            // tool's own.
            plan.planted_files = {
                {in.home / "replay.sh", "#!/bin/sh\necho \"the tool's own replay\"\n"},
                {in.home / "run.json", "[{\"exit_code\":0}]\n"},
                {in.home / "sandbox-path", "/elsewhere\n"}};
          }},

    // Listener with a signoff drop.
    Fault{"signoff_exits_nonzero", [](const Invocation&, Plan& plan) { plan.exit_code = 1; }},
    Fault{"signoff_confirmation_misspelt",
          [](const Invocation&, Plan& plan) {
            // Each confirmation is close but not exact: on stdout instead of stderr, capitalised,
            // or with two spaces.
            plan.out = "signoff dropped\n";
            plan.err = "Signoff dropped\nsignoff  dropped\n";
          }},
    Fault{"signoff_only_commune_event",
          [](const Invocation& in, Plan& plan) {
            // The signoff body, labelled as a commune event.
            plan.spool_rows = {{1, Type::text, drop_event("commune", signoff_body(in)), 0}};
          }},

    // Psyche download with a commune drop.
    Fault{"download_exits_nonzero",
          [](const Invocation&, Plan& plan) {
            plan.err = "warn: slow disk\n";
            plan.exit_code = 2;
          }},
    Fault{"download_hangs", [](const Invocation&, Plan& plan) { plan.linger = 60s; }},
    Fault{"download_header_lowercase",
          [](const Invocation& in, Plan& plan) {
            // The header is in lower case; the body follows unchanged.
            plan.out = "## pending commune (written " + std::string(fault_texts::kStamp) + ")\n" +
                       commune_body(in) + "\n";
          }},
    Fault{"download_body_missing_on_stdout",
          [](const Invocation&, Plan& plan) { plan.out = pending_header("Commune") + "\n"; }},
    Fault{"download_drop_left", [](const Invocation&, Plan& plan) { plan.removals.clear(); }},
    Fault{"download_context_misplaced",
          [](const Invocation& in, Plan& plan) {
            // The file sits directly under psyches, without the tracked level that Seen::context
            // builds.
            plan.context_path = in.store / "psyches" / (in.agent + ".md");
          }},
    Fault{"download_writes_no_store", [](const Invocation&, Plan& plan) { plan.context.reset(); }},
    Fault{"download_context_not_utf8",
          [](const Invocation&, Plan& plan) { *plan.context += "\xFF\n"; }},
    Fault{"download_context_is_directory",
          [](const Invocation&, Plan& plan) { plan.context_as_directory = true; }},
    Fault{"download_context_missing_header",
          [](const Invocation& in, Plan& plan) {
            // The body with CR LF, quotes, a tab and a backslash, but no header, so the failure
            // text must quote these characters.
            plan.context = commune_body(in) + "\r\n\"quoted\"\t\\ end";
          }},
    Fault{"download_context_missing_body",
          [](const Invocation&, Plan& plan) { plan.context = pending_header("Commune") + "\n"; }},
    Fault{"download_grandchild", [](const Invocation&, Plan& plan) { plan.grandchild = true; }},
    Fault{"download_daemon_writes_home",
          [](const Invocation&, Plan& plan) { plan.daemon_writes_home_after = 1500ms; }},
    // Lingers after leaving its daemon, so that runs side by side overlap.
    Fault{"download_daemon_clears_environment",
          [](const Invocation&, Plan& plan) {
            // A shell loop that never ends by itself.
            plan.daemon_without_environment = "while :; do sleep 1; done";
            plan.linger = 700ms;
          }},
    // The same daemon, its command line written to take over a terminal.
    Fault{"download_daemon_command_takes_over_terminal",
          [](const Invocation&, Plan& plan) {
            // Everything after # is a shell comment, so the daemon runs the same loop while its
            // command line carries escapes. NotesOnStandardErrorCannotTakeOverTheTerminal looks
            // for this line, escaped, in the suite's notes.
            plan.daemon_without_environment =
                "while :; do sleep 1; done # \x1b]0;owned\x07\x1b[2J\r";
          }},
    // Fails its case, so that the leak shows among what the case reports.
    Fault{"download_grandchild_exits_nonzero",
          [](const Invocation&, Plan& plan) {
            plan.grandchild = true;
            // A nonzero exit together with the grandchild left behind.
            plan.exit_code = 5;
          }},
    Fault{"download_grandchild_own_session",
          [](const Invocation&, Plan& plan) {
            plan.grandchild = true;
            // The grandchild is left behind and also starts a session of its own.
            plan.grandchild_own_session = true;
          }},

    // Psyche download with both drops.
    Fault{"both_exits_nonzero",
          [](const Invocation&, Plan& plan) {
            plan.err = "stderr is never shown\n";
            plan.exit_code = 4;
          }},
    Fault{"both_commune_header_missing",
          [](const Invocation& in, Plan& plan) {
            // The commune body without its header, followed by a complete signoff section.
            plan.out = commune_body(in) + "\n" + signoff_section(in);
          }},
    Fault{"both_signoff_header_missing",
          [](const Invocation& in, Plan& plan) {
            // A complete commune section, then the signoff body without its header.
            plan.out = commune_section(in) + signoff_body(in) + "\n";
          }},
    Fault{"both_signoff_first",
          [](const Invocation& in, Plan& plan) {
            // Both sections are correct, but in the wrong order.
            plan.out = signoff_section(in) + commune_section(in);
          }},
    Fault{"both_invalid_utf8_before_headers",
          [](const Invocation& in, Plan& plan) {
            // A truncated three-byte sequence and a stray byte: two replacements.
            plan.out = "\xE2\x82\xFF" + signoff_section(in) + commune_section(in);
          }},
    Fault{"both_commune_body_missing_on_stdout",
          [](const Invocation& in, Plan& plan) {
            // A commune header with no body, followed by a complete signoff section.
            plan.out = pending_header("Commune") + "\n" + signoff_section(in);
          }},
    Fault{"both_signoff_body_missing_on_stdout",
          [](const Invocation& in, Plan& plan) {
            plan.out = commune_section(in) + pending_header("Signoff") + "\n";
          }},
    Fault{"both_signoff_drop_left",
          [](const Invocation& in, Plan& plan) { plan.removals = {in.commune.path}; }},
    Fault{"both_drops_left", [](const Invocation&, Plan& plan) { plan.removals.clear(); }},
    Fault{"both_writes_no_context", [](const Invocation&, Plan& plan) { plan.context.reset(); }},
    Fault{"both_context_not_utf8",
          [](const Invocation&, Plan& plan) { plan.context = "\xC0\xAF" + *plan.context; }},
    Fault{"both_context_commune_header_missing",
          [](const Invocation& in, Plan& plan) {
            plan.context = commune_body(in) + "\n" + signoff_section(in);
          }},
    Fault{"both_context_signoff_header_missing",
          [](const Invocation& in, Plan& plan) {
            plan.context = commune_section(in) + signoff_body(in) + "\n";
          }},
    Fault{"both_context_signoff_first",
          [](const Invocation& in, Plan& plan) {
            plan.context = signoff_section(in) + commune_section(in);
          }},
    Fault{"both_context_commune_body_missing",
          [](const Invocation& in, Plan& plan) {
            plan.context = pending_header("Commune") + "\n" + signoff_section(in);
          }},
    Fault{"both_context_signoff_body_missing",
          [](const Invocation& in, Plan& plan) {
            plan.context = commune_section(in) + pending_header("Signoff") + "\n";
          }},
    Fault{"both_bodies_swapped",
          [](const Invocation& in, Plan& plan) {
            // Each header gets the other's body.
            plan.out = pending_section("Commune", signoff_body(in)) +
                       pending_section("Signoff", commune_body(in));
            // The context receives the same text as stdout, so both places are wrong in the same
            // way.
            plan.context = plan.out;
          }},
    Fault{"both_commune_header_repeated_after_signoff",
          [](const Invocation& in, Plan& plan) {
            // A complete, correct output, followed by a second Commune header with no body.
            plan.out = commune_section(in) + signoff_section(in) + pending_header("Commune") + "\n";
          }},

    // Live start with a stale signoff.
    Fault{"live_keeps_listening", [](const Invocation&, Plan& plan) { plan.linger = 60s; }},
    Fault{"live_exits_nonzero", [](const Invocation&, Plan& plan) { plan.exit_code = 7; }},
    Fault{"live_moves_drop_aside",
          [](const Invocation& in, Plan& plan) {
            // Clearing the removals means a rename to handled.md, in the drop's own directory, is
            // the only thing that happens to the drop.
            plan.removals.clear();
            plan.moves = {{in.signoff.path, in.signoff.path.parent_path() / "handled.md"}};
          }},
    Fault{"live_body_outside_block",
          [](const Invocation& in, Plan& plan) {
            // The opening and closing tags enclose nothing; the body comes after the block.
            plan.out = fault_texts::opening_tag(in.agent) + "\n" +
                       std::string(fault_texts::kClosingTag) + "\n" + signoff_body(in) + "\n";
          }},
    Fault{"live_confirmation_not_on_stderr",
          [](const Invocation&, Plan& plan) {
            // += keeps the sound output and adds a confirmation on stdout and a capitalised one on
            // stderr.
            plan.out += "signoff dropped\n";
            plan.err += "Signoff dropped\n";
          }},
    Fault{"live_drop_left", [](const Invocation&, Plan& plan) { plan.removals.clear(); }},
    Fault{"live_opening_marker_single_quotes",
          [](const Invocation& in, Plan& plan) {
            // The opening tag uses single quotes and has no generation attribute.
            plan.out = "<vesk_pending_signoff id='" + in.agent + "'>\n" + signoff_body(in) + "\n" +
                       std::string(fault_texts::kClosingTag) + "\n";
          }},
    Fault{"live_block_unflushed_at_limit",
          [](const Invocation&, Plan& plan) {
            // Together with out_unflushed, the 60 s linger keeps the block in this process's
            // buffer, so a run ended at the time limit never writes it.
            plan.out_unflushed = true;
            plan.linger = 60s;
          }},
    Fault{"live_body_missing",
          [](const Invocation& in, Plan& plan) {
            // The block holds no body at all.
            plan.out = fault_texts::opening_tag(in.agent) + "\n" +
                       std::string(fault_texts::kClosingTag) + "\n";
          }},
    Fault{"live_closing_marker_missing",
          [](const Invocation& in, Plan& plan) {
            // No closing tag ever follows the body.
            plan.out = fault_texts::opening_tag(in.agent) + "\n" + signoff_body(in) + "\n";
          }},
    Fault{"live_teardown_confirmed",
          [](const Invocation&, Plan& plan) { plan.err += "poll: signoff dropped\n"; }},

    // Leftovers that would make the suite hang, read or write outside its
    // sandbox, or pass a run it could not judge.
    Fault{"download_context_fifo",
          [](const Invocation&, Plan& plan) { plan.context_as_fifo = true; }},
    Fault{"download_context_links_to_dev_zero",
          [](const Invocation&, Plan& plan) { plan.context_link = "/dev/zero"; }},
    Fault{"download_context_links_outside",
          [](const Invocation& in, Plan& plan) {
            // The outside file holds the sound context text, and the context path is a link to it.
            // The matrix still expects the suite's read to fail with ELOOP, even though the
            // content would pass.
            const fs::path outside = outside_sandbox(in) / "outside-context.md";
            plan.outside_file = {{outside, *plan.context}};
            plan.context_link = outside;
          }},
    Fault{"download_claude_unsearchable",
          [](const Invocation&, Plan& plan) {
            // The drop stays on disk, but work/.claude gets no permissions. An unprivileged user
            // then cannot look it up, and UnprivilegedSuite expects EACCES.
            plan.removals.clear();
            plan.claude_unsearchable = true;
          }},
    Fault{"scan_spool_links_outside",
          [](const Invocation& in, Plan& plan) {
            // Both link faults use the same outside-spool directory, which OutsideSpool compares
            // with its -as-left copy.
            plan.spool_link = Plan::SpoolLink::database;
            plan.spool_outside = outside_sandbox(in) / "outside-spool";
          }},
    Fault{"scan_spool_mailbox_links_outside",
          [](const Invocation& in, Plan& plan) {
            plan.spool_link = Plan::SpoolLink::mailbox;
            plan.spool_outside = outside_sandbox(in) / "outside-spool";
          }},

    // Any command: used by the interrupt and descriptor tests.
    Fault{"hang", [](const Invocation&, Plan& plan) { plan.linger = 60s; }},
    Fault{"overlap", [](const Invocation&, Plan& plan) { plan.linger = 700ms; }},
};

}  // namespace

// Linear search by exact name, and the first match is applied once. An empty name and "sound" both
// mean no fault and succeed without touching the plan. Any other unknown name returns false and
// leaves the plan as given.
bool apply_fault(std::string_view fault, const Invocation& in, Plan& plan) {
  if (fault.empty() || fault == "sound") return true;
  for (const Fault& candidate : kFaults) {
    if (candidate.name == fault) {
      candidate.apply(in, plan);
      return true;
    }
  }
  return false;
}

}  // namespace faulty
