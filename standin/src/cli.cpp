#include "cli.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "agent.h"

namespace vesk {
namespace {

// One year in seconds, 31536000; the poll help text states this same bound, so the two must change
// together.
constexpr long kMaxSeconds = 365L * 24 * 60 * 60;

const char kPollUsage[] =
    "usage: vesk poll AGENT listen [--setup] [--timeout SECS] [--pulse-interval SECS]\n";
const char kDownloadUsage[] = "usage: vesk live psyche-download AGENT\n";
const char kStartUsage[] = "usage: vesk live start AGENT [--period SECS]\n";
// Shown for a missing or unknown command; it lists every form the parser accepts.
const char kAllUsage[] =
    "usage: vesk poll AGENT listen [--setup] [--timeout SECS] [--pulse-interval SECS]\n"
    "       vesk live psyche-download AGENT\n"
    "       vesk live start AGENT [--period SECS]\n"
    "       vesk [COMMAND] --help\n";

// help_for appends this after every help text, whatever command was asked about.
const char kCommonHelp[] =
    "\n"
    "AGENT: 1 to 128 ASCII letters, digits, '-', '_' or '.', not starting with '.'.\n"
    "\n"
    "Drop files: .claude/AGENT-commune.md and .claude/AGENT-signoff.md under the\n"
    "working directory. Only a regular file of at most 1 MiB of valid UTF-8 text is\n"
    "taken up; anything else (a symbolic link, a FIFO, a larger file, other bytes) is\n"
    "reported on standard error and left in place. A drop file is removed only once\n"
    "what records it is committed to disk; when recording fails it stays in place.\n"
    ".claude must be a real directory in the working directory: a symbolic link is\n"
    "refused (exit 1) and nothing is taken.\n"
    "\n"
    "Delivery: a drop is taken only when no process has it open for writing (vesk\n"
    "holds a read lease on it while taking it), so write it in place and close it,\n"
    "or rename, hard-link or copy it into place. Each drop's whole text is recorded\n"
    "exactly once, in the spool or in the context file, also with several listeners\n"
    "and downloaders of one agent at once. A drop that a writer opens again while it\n"
    "is being recorded is put back afterwards and counts as a new drop. A vesk killed\n"
    "while recording leaves the drop claimed as .claude/.AGENT-KIND.md.vesk-claim,\n"
    "and the next run records it: nothing is lost, but a drop whose record was\n"
    "already committed is then recorded twice. Only such a kill records a drop twice.\n"
    "\n"
    "Store: $QEL_HOME, or $HOME/.qel when QEL_HOME is unset or empty.\n"
    "  spool of a mailbox:  STORE/veskery/MAILBOX/spool.db (table messages)\n"
    "  tracked context:     STORE/psyches/tracked/AGENT.md\n"
    "\n"
    "Exit codes:\n"
    "  0  done: signoff recorded, pulse triggered, or drops appended\n"
    "  1  failure (store, spool, context file or drop directory); drops stay in place\n"
    "  2  wrong command line or unsafe agent name; nothing is written\n"
    "  3  the listener reached its --timeout\n"
    "  4  psyche-download found nothing pending\n";

const char kAbout[] =
    "vesk (stand-in): records an agent's file drops in its psyche mailbox and context.\n"
    "\n"
    "This is a small stand-in for the real vesk, built with this project so that its\n"
    "file-drop test suite runs end to end. It does what the suite needs of the tool\n"
    "and nothing more.\n";

const char kPollHelp[] =
    "vesk poll AGENT listen: record AGENT's file drops in the mailbox AGENT-psyche.\n"
    "\n"
    "Scans the drop files at start and again whenever .claude changes (created if\n"
    "missing). Each drop becomes one undelivered message,\n"
    "  <vesk_event type=\"file_drop\" kind=\"KIND\" agent=\"AGENT\" "
    "written=\"MTIME\">TEXT</vesk_event>\n"
    "with & < > \" in the text as entities; commune is taken before signoff. A signoff\n"
    "drop ends the listener: it prints \"vesk: signoff dropped for AGENT; listener\n"
    "exiting\" on standard error and exits 0.\n"
    "\n"
    "  --setup               create the store and the mailbox's spool if missing\n"
    "                        (without it a missing spool is an error)\n"
    "  --timeout SECS        exit 3 after SECS seconds\n"
    "  --pulse-interval SECS look in the mailbox after the first scan and then every\n"
    "                        SECS seconds; when undelivered messages wait there,\n"
    "                        print PULSE_TRIGGER on standard output and exit 0\n"
    "SECS is a whole number of seconds from 1 to 31536000.\n";

const char kDownloadHelp[] =
    "vesk live psyche-download AGENT: append AGENT's pending drops to its context.\n"
    "\n"
    "For each pending drop, commune first, appends\n"
    "  ## Pending Commune (written MTIME)      or  ## Pending Signoff (written MTIME)\n"
    "  TEXT\n"
    "to STORE/psyches/tracked/AGENT.md (created with its directories), makes it\n"
    "durable, removes the drop file and prints the same on standard output.\n"
    "MTIME is the drop file's modification time, UTC, ISO 8601. With nothing\n"
    "pending (a missing .claude included) it says so on standard error and exits 4.\n";

const char kStartHelp[] =
    "vesk live start AGENT [--period SECS]: start AGENT's listener for a new session.\n"
    "\n"
    "First drains a signoff drop left by an earlier session: prints\n"
    "  <vesk_pending_signoff id=\"AGENT\" written=\"MTIME\">\n"
    "  TEXT\n"
    "  </vesk_pending_signoff>\n"
    "on standard output, records it in the mailbox AGENT-psyche as a delivered\n"
    "message, and removes the file; that stale signoff does not end the listener.\n"
    "Then listens like `vesk poll AGENT listen --setup`, with --period SECS as its\n"
    "pulse interval (no pulse without it) and no timeout; a signoff dropped after\n"
    "the start ends it with exit 0.\n";

// Chooses the help by the first one or two words; `at` yields an empty string past the end, so
// short argument lists never index out of range. For example, ["live", "--help"] matches neither
// live action and gets both live texts, while ["--help"] gets the full text.
std::string help_for(const std::vector<std::string>& args) {
  const auto at = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  std::string text;
  if (at(0) == "poll") {
    text = kPollHelp;
  } else if (at(0) == "live" && at(1) == "start") {
    text = kStartHelp;
  } else if (at(0) == "live" && at(1) == "psyche-download") {
    text = kDownloadHelp;
  } else if (at(0) == "live") {
    text = std::string(kDownloadHelp) + "\n" + kStartHelp;
  } else {
    text = std::string(kAbout) + "\n" + kAllUsage + "\n" + kPollHelp + "\n" + kDownloadHelp + "\n" +
           kStartHelp;
  }
  return text + kCommonHelp +
         "\nThis vesk is a stand-in for the real vesk, for this project's test suite.\n";
}

// Parses a count of seconds: digits only, 1..kMaxSeconds.
std::optional<long> parse_seconds(const std::string& text) {
  // At most 8 digits keeps std::stol far from overflow, since 99999999 fits in any long, and the
  // digits-only test excludes the signs and leading spaces stol would accept. The range check then
  // rejects "0" and "31536001".
  if (text.empty() || text.size() > 8 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const long value = std::stol(text);
  if (value < 1 || value > kMaxSeconds) return std::nullopt;
  return value;
}

// value is absent for a bare flag; it is present for --name=VALUE or --name VALUE, and may be
// empty text for "--name=".
struct Option {
  std::string name;
  std::optional<std::string> value;
};

// Reads the options after the positional arguments: `--name VALUE`,
// `--name=VALUE`, or a bare flag named in `flags`.
class OptionReader {
 public:
  // Keeps a reference to args, so the vector must outlive the reader; next_ is the index of the
  // next unread argument.
  OptionReader(const std::vector<std::string>& args, size_t first) : args_(args), next_(first) {}
  bool done() const { return next_ >= args_.size(); }

  // Consumes one argument, or two when the value is a separate word. With '=', the name is what
  // precedes the first '=' and the value what follows, even for a flag, so "--setup=x" comes back
  // with a value for the caller to reject.
  std::variant<Option, std::string> read(std::initializer_list<std::string_view> flags) {
    const std::string& arg = args_[next_++];
    if (arg.rfind("--", 0) != 0) return "unexpected argument '" + arg + "'";
    const auto eq = arg.find('=');
    Option option{arg.substr(0, eq), std::nullopt};
    if (eq != std::string::npos) {
      option.value = arg.substr(eq + 1);
    } else if (std::find(flags.begin(), flags.end(), option.name) == flags.end()) {
      if (done()) return "option " + option.name + " needs a value";
      option.value = args_[next_++];
    }
    return option;
  }

 private:
  const std::vector<std::string>& args_;
  size_t next_;
};

// Fills the slot once; a second use is an error even when the first was valid. A failed parse
// leaves the slot empty, and an absent value counts as empty text and is rejected.
std::optional<std::string> set_seconds(std::optional<long>& slot, const Option& option) {
  if (slot) return "option " + option.name + " given twice";
  slot = parse_seconds(option.value.value_or(""));
  if (!slot) {
    return "option " + option.name + " wants a whole number of seconds from 1 to " +
           std::to_string(kMaxSeconds) + ", not '" + option.value.value_or("") + "'";
  }
  return std::nullopt;
}

// Expects args[0] to be "poll", args[1] AGENT and args[2] "listen", with options from index 3; the
// name is checked before the action, so a bad name is reported even when "listen" is missing.
Parsed parse_poll(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError{"missing AGENT", kPollUsage};
  if (auto problem = agent_name_problem(args[1])) return UsageError{*problem, kPollUsage};
  if (args.size() < 3) return UsageError{"missing 'listen' after AGENT", kPollUsage};
  if (args[2] != "listen") {
    return UsageError{"unknown poll action '" + args[2] + "' (expected 'listen')", kPollUsage};
  }
  PollListen cmd{args[1], false, std::nullopt, std::nullopt};
  OptionReader reader(args, 3);
  while (!reader.done()) {
    auto read = reader.read({"--setup"});
    if (auto* problem = std::get_if<std::string>(&read)) return UsageError{*problem, kPollUsage};
    const Option& option = std::get<Option>(read);
    std::optional<std::string> problem;
    // --setup is a flag, so it only has a value when written --setup=VALUE; when both checks
    // apply, the later "given twice" message is the one returned.
    if (option.name == "--setup") {
      if (option.value) problem = "option --setup takes no value";
      if (cmd.setup) problem = "option --setup given twice";
      cmd.setup = true;
    } else if (option.name == "--timeout") {
      problem = set_seconds(cmd.timeout_s, option);
    } else if (option.name == "--pulse-interval") {
      problem = set_seconds(cmd.pulse_s, option);
    } else {
      problem = "unknown option '" + option.name + "'";
    }
    // The first bad option ends parsing, and nothing after it is looked at.
    if (problem) return UsageError{*problem, kPollUsage};
  }
  return cmd;
}

// The action chooses the usage text shown with every later error; a missing or unknown action
// shows both live usages.
Parsed parse_live(const std::vector<std::string>& args) {
  const std::string action = args.size() > 1 ? args[1] : "";
  const char* usage = action == "start"             ? kStartUsage
                      : action == "psyche-download" ? kDownloadUsage
                                                    : nullptr;
  if (usage == nullptr) {
    return UsageError{action.empty() ? "missing live action"
                                     : "unknown live action '" + action +
                                           "' (expected 'start' or "
                                           "'psyche-download')",
                      std::string(kDownloadUsage) + kStartUsage};
  }
  if (args.size() < 3) return UsageError{"missing AGENT", usage};
  if (auto problem = agent_name_problem(args[2])) return UsageError{*problem, usage};
  // psyche-download takes no options, so any fourth word is rejected, --period included.
  if (action == "psyche-download") {
    if (args.size() > 3) return UsageError{"unexpected argument '" + args[3] + "'", usage};
    return PsycheDownload{args[2]};
  }
  LiveStart cmd{args[2], std::nullopt};
  OptionReader reader(args, 3);
  while (!reader.done()) {
    // No bare flags here, so --period must be followed by a value or written --period=SECS.
    auto read = reader.read({});
    if (auto* problem = std::get_if<std::string>(&read)) return UsageError{*problem, usage};
    const Option& option = std::get<Option>(read);
    // Both arms yield an optional string: either set_seconds' result or the unknown-option
    // message.
    auto problem = option.name == "--period" ? set_seconds(cmd.period_s, option)
                                             : "unknown option '" + option.name + "'";
    if (problem) return UsageError{*problem, usage};
  }
  return cmd;
}

}  // namespace

// Help wins over every other check, but only when the first word is a help flag or a known
// command. "vesk poll BAD --help" shows poll help without checking BAD, while "vesk foo --help"
// falls through to the unknown-command error. Reading args[0] is in range because find_if has
// found an element.
Parsed parse_command_line(const std::vector<std::string>& args) {
  if (std::find_if(args.begin(), args.end(),
                   [](const std::string& a) { return a == "--help" || a == "-h"; }) != args.end()) {
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "poll" || args[0] == "live") {
      return HelpRequest{help_for(args)};
    }
  }
  if (args.empty()) return UsageError{"missing command", kAllUsage};
  if (args[0] == "poll") return parse_poll(args);
  if (args[0] == "live") return parse_live(args);
  return UsageError{"unknown command '" + args[0] + "'", kAllUsage};
}

}  // namespace vesk
