// The texts vesk makes from a drop: the spool event, the pending section of the
// context file and the pending-signoff block of a live start.
#pragma once

#include <string>
#include <string_view>

#include "drop_files.h"

namespace vesk {

// <vesk_event type="file_drop" kind="commune" agent="A" written="...">text</vesk_event>
std::string drop_event(std::string_view agent, const Drop& drop);

// "## Pending Commune (written <time>)\n" followed by the text and a line end.
std::string pending_section(const Drop& drop);

// <vesk_pending_signoff id="A" written="..." bytes="N">\n text \n</vesk_pending_signoff>\n,
// N being the text's length in bytes.
std::string pending_signoff_block(std::string_view agent, const Drop& drop);

}  // namespace vesk
