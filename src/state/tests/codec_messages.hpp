// The messages the state codec throws, as the tests expect them.
#pragma once

namespace jorvo::state {

constexpr const char* truncated = "Truncated save-state section";
constexpr const char* trailing = "Trailing save-state section data";
constexpr const char* out_of_range = "Save-state integer or boolean is outside its field range";

} // namespace jorvo::state
