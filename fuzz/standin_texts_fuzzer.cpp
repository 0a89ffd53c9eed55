// What the stand-in makes of agent names and drop bodies.
//   - an accepted agent name gives drop, mailbox and context file names that
//     are one plain path component each: nothing is written outside the store
//     or the drop directory;
//   - the spool event and the pending-signoff block parse back to the body,
//     and a body cannot forge the tags around it;
//   - appending a pending section to the context file writes only that file,
//     inside the store, and the file reads back as what was appended.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "agent.h"
#include "check.h"
#include "context_file.h"
#include "drop_texts.h"
#include "failure.h"

namespace fs = std::filesystem;

namespace {

bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && !name.starts_with('.') &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// The entities escape_for_tag writes, undone; nothing when another '&' or a
// raw '<', '>' or '"' shows the text was not escaped.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '<' || c == '>' || c == '"') return std::nullopt;
    if (c != '&') {
      out += c;
      continue;
    }
    bool known = false;
    for (const auto& [entity, plain] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'},
                                        std::pair{"&gt;", '>'}, std::pair{"&quot;", '"'}}) {
      const std::string_view name(entity);
      if (text.substr(at, name.size()) == name) {
        out += plain;
        at += name.size() - 1;
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return out;
}

void check_event(std::string_view agent, const vesk::Drop& drop) {
  const std::string event = vesk::drop_event(agent, drop);
  const std::string shown = fuzz::shown(event);
  const std::string head = "<vesk_event type=\"file_drop\" kind=\"" +
                           std::string(vesk::kind_name(drop.kind)) + "\" agent=\"";
  const std::string tail = "</vesk_event>";
  fuzz::check(event.starts_with(head) && event.ends_with(tail), "the event is one tag", shown);
  fuzz::check(count(event, "<vesk_event") == 1 && count(event, tail) == 1,
              "a body or agent cannot forge the event's tags", shown);
  const std::size_t agent_end = event.find('"', head.size());
  fuzz::check(unescape(event.substr(head.size(), agent_end - head.size())) == std::string(agent),
              "the agent attribute reads back", shown);
  const std::size_t open_end = event.find('>');
  fuzz::check(open_end != std::string::npos && open_end > agent_end,
              "the opening tag ends after its attributes", shown);
  const std::string_view body(event);
  fuzz::check(
      unescape(body.substr(open_end + 1, body.size() - open_end - 1 - tail.size())) == drop.text,
      "the event's body reads back", shown);
}

// The block names its body's length, so that a reader takes exactly the body
// and the closing tag after it, whatever the body says.
void check_block(std::string_view agent, const vesk::Drop& drop) {
  const std::string block = vesk::pending_signoff_block(agent, drop);
  const std::string shown = fuzz::shown(block);
  const std::string head = "<vesk_pending_signoff id=\"" + std::string(agent) + "\"";
  fuzz::check(block.starts_with(head), "the block opens with the agent's tag", shown);
  const std::size_t line_end = block.find('\n');
  fuzz::check(line_end != std::string::npos && block[line_end - 1] == '>',
              "the opening tag is one line", shown);
  const std::string_view opening = std::string_view(block).substr(0, line_end);
  const std::size_t bytes_at = opening.find(" bytes=\"");
  fuzz::check(bytes_at != std::string_view::npos, "the opening tag gives the body's length", shown);
  const std::size_t length = std::strtoull(opening.data() + bytes_at + 8, nullptr, 10);
  fuzz::check(line_end + 1 + length <= block.size(), "the body fits in the block", shown);
  fuzz::check(block.substr(line_end + 1, length) == drop.text, "the body is shown byte for byte",
              shown);
  fuzz::check(block.substr(line_end + 1 + length) == "\n</vesk_pending_signoff>\n",
              "the closing tag follows the body", shown);
}

void check_context(std::string_view agent, const vesk::Drop& drop) {
  const fs::path store = fuzz::temp_dir() / "store";
  const std::string section = vesk::pending_section(drop);
  const std::string header =
      "## Pending " + std::string(vesk::kind_title(drop.kind)) + " (written ";
  fuzz::check(section.starts_with(header) && section.ends_with("\n"),
              "the section is a header line, the body, a line end", fuzz::shown(section));
  const std::size_t header_end = section.find('\n');
  fuzz::check(section.substr(header_end + 1, section.size() - header_end - 2) == drop.text,
              "the section's body reads back", fuzz::shown(section));

  const fs::path file = store / "psyches" / "tracked" / (std::string(agent) + ".md");
  try {
    vesk::append_context(store.native(), agent, section);
    vesk::append_context(store.native(), agent, section);
  } catch (const vesk::Failure& failure) {
    fuzz::violated("appending to a fresh store works", failure.what());
  }
  std::ifstream in(file, std::ios::binary);
  const std::string content(std::istreambuf_iterator<char>(in), {});
  fuzz::check(content == section + section, "the context file holds what was appended",
              fuzz::shown(content));
  for (const auto& entry : fs::recursive_directory_iterator(fuzz::temp_dir())) {
    const fs::path& path = entry.path();
    const bool expected =
        path == store || path == store / "psyches" || path == file.parent_path() || path == file;
    fuzz::check(expected, "nothing is written beside the context file", path.native());
  }
  std::error_code ignored;
  fs::remove_all(store, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::temp_dir("standin");
  return 0;
}

// The agent name up to the first NUL, the body after it; the first byte picks the kind.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t cut = input.find('\0');
  const std::string agent(input.substr(0, cut));
  vesk::Drop drop;
  drop.kind =
      !agent.empty() && (agent[0] & 1) != 0 ? vesk::DropKind::kSignoff : vesk::DropKind::kCommune;
  drop.text = cut == std::string_view::npos ? std::string() : std::string(input.substr(cut + 1));
  drop.written = {static_cast<std::time_t>(size) * 86'400'007,
                  static_cast<long>(size % 1000) * 1'000'003};

  check_event(agent, drop);
  if (vesk::agent_name_problem(agent)) return 0;
  for (const vesk::DropKind kind : vesk::kDropKinds) {
    fuzz::check(plain_component(vesk::drop_name(agent, kind)), "a drop name is one component",
                agent);
    fuzz::check(vesk::DropDir::concerns(agent, vesk::drop_name(agent, kind)),
                "the listener knows its own drop names", agent);
  }
  fuzz::check(plain_component(vesk::psyche_mailbox(agent)), "the mailbox is one component", agent);
  fuzz::check(plain_component(agent + ".md"), "the context file name is one component", agent);
  check_block(agent, drop);
  check_context(agent, drop);
  return 0;
}
