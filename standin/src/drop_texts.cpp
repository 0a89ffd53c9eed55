#include "drop_texts.h"

#include "tag_escape.h"
#include "timestamp.h"

namespace vesk {

std::string drop_event(std::string_view agent, const Drop& drop) {
  return "<vesk_event type=\"file_drop\" kind=\"" + std::string(kind_name(drop.kind)) +
         "\" agent=\"" + escape_for_tag(agent) + "\" written=\"" + iso8601_utc(drop.written) +
         "\">" + escape_for_tag(drop.text) + "</vesk_event>";
}

std::string pending_section(const Drop& drop) {
  return "## Pending " + std::string(kind_title(drop.kind)) + " (written " +
         iso8601_utc(drop.written) + ")\n" + drop.text + "\n";
}

std::string pending_signoff_block(std::string_view agent, const Drop& drop) {
  // The text is shown as written, so a body may hold the block's own tags;
  // its length in bytes tells a reader where it really ends.
  return "<vesk_pending_signoff id=\"" + std::string(agent) + "\" written=\"" +
         iso8601_utc(drop.written) + "\" bytes=\"" + std::to_string(drop.text.size()) + "\">\n" +
         drop.text + "\n</vesk_pending_signoff>\n";
}

}  // namespace vesk
