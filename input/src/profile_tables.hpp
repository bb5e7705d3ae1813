#pragma once

// The process-wide profile and controller tables, shared by the profile
// operations, the controller records and the controls file.

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tolvakinput/controller_guid.hpp"
#include "tolvakinput/profiles.hpp"

namespace tolvakinput::detail {

// Everything a controls-file load replaces as one transaction.
struct ProfileTables {
    std::vector<InputProfile> input_profiles;
    std::unordered_map<std::string, int> input_profile_key_index_map;
    // Indexed by InputDevice: indices of custom profiles, ascending.
    std::array<std::vector<int>, 2> input_profile_custom_indices;
    std::vector<Controller> controllers;
    std::unordered_map<std::uint64_t, int> controller_hash_index_map;
};

// Guards tables, the player selections and the built-in indices. Plain
// and non-recursive: no operation calls another locking one while holding
// it. The controls-file mutex is always taken before it.
extern std::mutex profiles_mutex;
extern ProfileTables tables;

// Index check under the lock; std::out_of_range when outside the table.
InputProfile& profile_at(int profile);

} // namespace tolvakinput::detail
