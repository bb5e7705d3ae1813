#pragma once

#include <cstdint>
#include <string>

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;

namespace tolvakinput {

// The identity of a physical controller across runs. hash 0 marks the
// empty GUID; the serial is not part of the hash.
struct ControllerGUID {
    std::uint64_t hash = 0;
    std::string serial;
    std::int32_t vendor = 0;
    std::int32_t product = 0;
    std::int32_t version = 0;
    std::int32_t crc16 = 0;
};

// A remembered controller and the controller profile it uses.
struct Controller {
    ControllerGUID guid;
    std::int32_t profile_index = -1;
};

// XXH3-64 (seed 0) over vendor, product, version and crc16 as 32-bit
// little-endian words. The stored hash field is ignored.
std::uint64_t controller_guid_hash(const ControllerGUID& guid);

namespace profiles {

// The GUID of an open SDL controller; the empty GUID for null or a
// controller without a joystick.
ControllerGUID get_guid_from_sdl_controller(SDL_GameController* controller);
// "SERIAL_<serial>_VID_<v>_PID_<p>_VERSION_<n>_CRC16_<c>"
std::string get_string_from_controller_guid(const ControllerGUID& guid);

// Index of the record for the GUID's hash, created or given the new
// profile. "Invalid controller profile" unless the profile exists and is a
// controller profile.
int add_controller(const ControllerGUID& guid, int profile);
int get_controller_by_guid(const ControllerGUID& guid); // -1 if none
int get_controller_profile_index_from_sdl_controller(SDL_GameController* controller);
int get_controller_count();
ControllerGUID get_controller_guid(int controller); // std::out_of_range
int get_controller_profile_index(int controller);   // std::out_of_range

} // namespace profiles
} // namespace tolvakinput
