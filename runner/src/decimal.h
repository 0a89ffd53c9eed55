#pragma once

#include <string>

namespace runner {

// `value` with exactly `places` digits after the point, in the C locale's form.
std::string fixed_decimal(double value, int places);

}  // namespace runner
