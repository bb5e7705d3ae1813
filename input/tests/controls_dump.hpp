/*
 * Walks the profiles and then the controllers in index order and prints them through the public
 * getters. Each getter locks on its own, so the tables must not change during the walk. Indices
 * are part of the text, so two processes give the same listing only if their entries also stand in
 * the same order.
 */
#pragma once

// A text listing of the live profile and controller tables, used to compare
// the tables of two processes.

#include <sstream>
#include <string>

#include "tolvakinput/controller_guid.hpp"
#include "tolvakinput/profiles.hpp"

namespace tolvakinput::testing {

inline std::string dump_tables() {
    std::ostringstream out;
    const int profile_count = profiles::get_input_profile_count();
    for (int p = 0; p < profile_count; ++p) {
        out << "profile " << p << " key=" << profiles::get_input_profile_key(p)
            << " name=" << profiles::get_input_profile_name(p)
            << " device=" << static_cast<int>(profiles::get_input_profile_device(p))
            << " custom=" << profiles::is_input_profile_custom(p) << "\n";
        // One line lists every input with both slots as type/id: input 4 bound to {3, 0} alone
        // reads " 4: 3/0 0/0".
        for (std::uint32_t g = 0; g < game_input_count; ++g) {
            out << " " << g << ":";
            for (std::size_t slot = 0; slot < 2; ++slot) {
                const InputField field = profiles::get_input_binding(p, static_cast<GameInput>(g), slot);
                out << " " << field.input_type << "/" << field.input_id;
            }
        }
        out << "\n";
    }
    const int controller_count = profiles::get_controller_count();
    for (int c = 0; c < controller_count; ++c) {
        const ControllerGUID guid = profiles::get_controller_guid(c);
        out << "controller " << c << " hash=" << guid.hash
            << " text=" << profiles::get_string_from_controller_guid(guid)
            << " profile=" << profiles::get_controller_profile_index(c) << "\n";
    }
    return out.str();
}

} // namespace tolvakinput::testing
