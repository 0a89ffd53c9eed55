// Where vesk keeps its state: QEL_HOME, or `.qel` under HOME when that is unset.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The store directory from the environment; a Failure when neither variable is set.
std::string store_dir();

// `<store>/psyches/tracked`, the directory of the tracked context files.
std::string tracked_dir(const std::string& store);

}  // namespace vesk
