#pragma once

#include <string>
#include <string_view>

namespace runner {

// `text` as it may go to a terminal: nothing in it can move the cursor, clear
// the screen, set the title or the clipboard, or reorder a line. Line feeds
// and tabs stay; every other control character and every byte that is not
// UTF-8 shows as \xHH; C1 controls and the bidirectional marks, embeddings,
// overrides and isolates show as \x{HHHH}. So that an escape is never
// confused with the same characters in the text, a run of backslashes that
// stands right before an `x` on screen is doubled: on screen, an odd run
// before `x` ends in an escape, an even run is the text's own backslashes.
// Debug forms in failure texts (\u{1b}, \\, \") stay as they are.
std::string terminal_safe(std::string_view text);

}  // namespace runner
