#pragma once

#include <string>

namespace runner {

// `value` with exactly `places` digits after the point, in the C locale's form.
std::string fixed_decimal(double value, int places);

// `value` in the fewest digits that read back as the same double, never in
// exponent form: how Rust prints an f64 ("0.000002174", "1.5", "3").
std::string shortest_decimal(double value);

}  // namespace runner
