// Escaping of text put inside or around the tags vesk writes.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// & < > " as entities, so that text cannot end or reshape the tag around it.
std::string escape_for_tag(std::string_view text);

}  // namespace vesk
