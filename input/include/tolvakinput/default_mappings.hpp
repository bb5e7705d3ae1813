#pragma once

#include <vector>

#include "tolvakinput/input_types.hpp"

namespace tolvakinput {

// The default bindings of one game input for a device: slot 0 takes the
// first field, slot 1 the second. The returned reference stays valid; the
// first read freezes both tables. An input without defaults, or a device
// other than Controller and Keyboard, gives an empty list.
const std::vector<InputField>& get_default_mapping_for_input(InputDevice device, GameInput input);

// Replace (or add) an input's defaults. Only allowed before the first read;
// afterwards std::runtime_error "Cannot set default mapping after it has been used."
void set_default_mapping_for_keyboard(GameInput input, std::vector<InputField> fields);
void set_default_mapping_for_controller(GameInput input, std::vector<InputField> fields);

} // namespace tolvakinput
