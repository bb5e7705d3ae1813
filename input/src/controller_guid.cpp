/*
 * Turns an open SDL controller into an identity and keeps the table that ties each identity to a
 * controller profile. A GUID is read from the joystick and hashed over its four numbers; the hash
 * then finds the record's index through a map beside the record vector. Both containers are shared
 * state under profiles_mutex and must change together, since the map's values are positions in the
 * vector.
 */
#include <SDL.h>

#include <array>
#include <stdexcept>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "profile_tables.hpp"

namespace tolvakinput {
namespace {

using detail::profiles_mutex;
using detail::tables;

// Fixes the byte order so the hash is the same on any host: 0x1234 becomes 34 12 00 00. The
// unsigned cast keeps the shifts free of sign bits.
void put_le32(std::uint8_t* out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    out[0] = static_cast<std::uint8_t>(bits);
    out[1] = static_cast<std::uint8_t>(bits >> 8);
    out[2] = static_cast<std::uint8_t>(bits >> 16);
    out[3] = static_cast<std::uint8_t>(bits >> 24);
}

// Call with profiles_mutex held. The reference points into the vector, which a later push_back may
// reallocate, so callers copy what they need before unlocking.
const Controller& controller_at(int controller) {
    if (controller < 0 || static_cast<std::size_t>(controller) >= tables.controllers.size()) {
        throw std::out_of_range("Controller index out of range");
    }
    return tables.controllers[static_cast<std::size_t>(controller)];
}

} // namespace

std::uint64_t controller_guid_hash(const ControllerGUID& guid) {
    std::array<std::uint8_t, 16> bytes{};
    put_le32(&bytes[0], guid.vendor);
    put_le32(&bytes[4], guid.product);
    put_le32(&bytes[8], guid.version);
    put_le32(&bytes[12], guid.crc16);
    return XXH3_64bits(bytes.data(), bytes.size());
}

namespace profiles {

ControllerGUID get_guid_from_sdl_controller(SDL_GameController* controller) {
    ControllerGUID guid;
    if (controller == nullptr) {
        return guid;
    }
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    if (joystick == nullptr) {
        return guid;
    }
    Uint16 vendor = 0;
    Uint16 product = 0;
    Uint16 version = 0;
    Uint16 crc16 = 0;
    SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUID(joystick), &vendor, &product, &version, &crc16);
    guid.vendor = vendor;
    guid.product = product;
    guid.version = version;
    guid.crc16 = crc16;
    // SDL returns null when the device reports no serial, and a std::string must not be assigned
    // from null.
    if (const char* serial = SDL_JoystickGetSerial(joystick)) {
        guid.serial = serial;
    }
    guid.hash = controller_guid_hash(guid);
    return guid;
}

std::string get_string_from_controller_guid(const ControllerGUID& guid) {
    return "SERIAL_" + guid.serial + "_VID_" + std::to_string(guid.vendor) + "_PID_" + std::to_string(guid.product) +
           "_VERSION_" + std::to_string(guid.version) + "_CRC16_" + std::to_string(guid.crc16);
}

// Controllers that differ only in serial hash alike and share one record, so the latest profile
// given applies to them all.
int add_controller(const ControllerGUID& guid, int profile) {
    const std::uint64_t hash = controller_guid_hash(guid);
    std::lock_guard lock(profiles_mutex);
    // The negative test comes first because the cast would turn -1 into a huge index. Checking
    // before any write leaves the tables unchanged on a throw.
    if (profile < 0 || static_cast<std::size_t>(profile) >= tables.input_profiles.size() ||
        tables.input_profiles[static_cast<std::size_t>(profile)].device != InputDevice::Controller) {
        throw std::invalid_argument("Invalid controller profile");
    }
    const auto found = tables.controller_hash_index_map.find(hash);
    if (found != tables.controller_hash_index_map.end()) {
        // The record keeps the GUID it was first recorded with.
        tables.controllers[static_cast<std::size_t>(found->second)].profile_index = profile;
        return found->second;
    }
    ControllerGUID stored = guid;
    stored.hash = hash;
    // The size before the push is the new record's position: with two records stored, the third
    // gets index 2.
    const int index = static_cast<int>(tables.controllers.size());
    tables.controllers.push_back(Controller{std::move(stored), profile});
    tables.controller_hash_index_map.emplace(hash, index);
    return index;
}

int get_controller_by_guid(const ControllerGUID& guid) {
    const std::uint64_t hash = controller_guid_hash(guid);
    std::lock_guard lock(profiles_mutex);
    const auto found = tables.controller_hash_index_map.find(hash);
    return found == tables.controller_hash_index_map.end() ? -1 : found->second;
}

int get_controller_profile_index_from_sdl_controller(SDL_GameController* controller) {
    const ControllerGUID guid = get_guid_from_sdl_controller(controller);
    // The lookup below recomputes the hash and ignores the stored one, so an empty GUID has to be
    // caught here.
    if (guid.hash == 0) {
        return -1;
    }
    const int index = get_controller_by_guid(guid);
    if (index < 0) {
        return -1;
    }
    // Each of the two calls takes the mutex itself, so this function holds no lock across them.
    return get_controller_profile_index(index);
}

int get_controller_count() {
    std::lock_guard lock(profiles_mutex);
    return static_cast<int>(tables.controllers.size());
}

ControllerGUID get_controller_guid(int controller) {
    std::lock_guard lock(profiles_mutex);
    return controller_at(controller).guid;
}

int get_controller_profile_index(int controller) {
    std::lock_guard lock(profiles_mutex);
    return controller_at(controller).profile_index;
}

} // namespace profiles
} // namespace tolvakinput
