// Input fields by kind, for test tables.
#pragma once

#include <cstdint>

#include "tolvakinput/input_types.hpp"

namespace tolvakinput::testing {

// Builds input-table entries from a bare number: the helper chosen fixes the kind, cast to an
// unsigned 32-bit integer, and the number passes through unchanged and unchecked, so key(-1) is
// still a keyboard field.
inline InputField key(std::int32_t scancode) {
    return InputField{static_cast<std::uint32_t>(InputKind::Keyboard), scancode};
}
inline InputField mouse(std::int32_t button) {
    return InputField{static_cast<std::uint32_t>(InputKind::Mouse), button};
}
inline InputField button(std::int32_t id) {
    return InputField{static_cast<std::uint32_t>(InputKind::ControllerButton), id};
}
inline InputField axis(std::int32_t id) {
    return InputField{static_cast<std::uint32_t>(InputKind::ControllerAxis), id};
}

} // namespace tolvakinput::testing
