/*
 * Checks how controllers are identified: the hash over a GUID's four numbers, its text form, the
 * records that tie a hash to a profile, and the GUID read from an SDL controller. Expected hashes
 * come from an outside xxhsum run, so they do not depend on the code under test. The record tests
 * share the process-wide tables with other tests, so they compare against counts taken at their
 * start and use keys of their own.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cstdint>
#include <string>

#include "jorvo_test/reference_tool.hpp"
#include "tolvakinput/controller_guid.hpp"
#include "tolvakinput/profiles.hpp"

namespace tolvakinput {
namespace {

using namespace profiles;

// Leaves the hash field at its default; the tests compute it through controller_guid_hash where
// they need it.
ControllerGUID make_guid(std::string serial, std::int32_t vendor, std::int32_t product, std::int32_t version,
                         std::int32_t crc16) {
    ControllerGUID guid;
    guid.serial = std::move(serial);
    guid.vendor = vendor;
    guid.product = product;
    guid.version = version;
    guid.crc16 = crc16;
    return guid;
}

TEST(ControllerGuidHash, EqualsXxhsumOfTheFourLittleEndianWords) {
    const std::array<ControllerGUID, 5> guids = {
        make_guid("", 0, 0, 0, 0),
        make_guid("", 1, 2, 3, 4),
        make_guid("X", 0x28DE, 0x1205, 0x0100, 0xBEEF),
        make_guid("", 0x045E, 0x028E, 0x0114, 0x0005),
        make_guid("", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    };
    // Lays the numbers out byte by byte with shifts, so the expected input is little-endian on any
    // host.
    for (const ControllerGUID& guid : guids) {
        std::array<std::uint8_t, 16> bytes{};
        const std::int32_t words[] = {guid.vendor, guid.product, guid.version, guid.crc16};
        for (int w = 0; w < 4; ++w) {
            for (int b = 0; b < 4; ++b) {
                // The lowest byte goes first: vendor 0x28DE becomes DE 28 00 00 at offsets 0 to 3,
                // and the product starts at offset 4.
                bytes[static_cast<std::size_t>(w * 4 + b)] =
                    static_cast<std::uint8_t>((static_cast<std::uint32_t>(words[w]) >> (8 * b)) & 0xFF);
            }
        }
        EXPECT_EQ(controller_guid_hash(guid), jorvo_test::xxhsum_h3(bytes)) << get_string_from_controller_guid(guid);
    }
}

TEST(ControllerGuidHash, SerialIsNotHashedTheFourNumbersAre) {
    const ControllerGUID base = make_guid("AB", 1, 2, 3, 4);
    ControllerGUID stale = base;
    stale.hash = 12345; // the stored hash is never an input
    EXPECT_EQ(controller_guid_hash(stale), controller_guid_hash(base));
    // Another serial gives the same hash, so two pads of one model are indistinguishable to the
    // hash.
    EXPECT_EQ(controller_guid_hash(make_guid("CD", 1, 2, 3, 4)), controller_guid_hash(base));
    // Changing one number at a time shows that none of the four is left out of the hash.
    EXPECT_NE(controller_guid_hash(make_guid("AB", 9, 2, 3, 4)), controller_guid_hash(base));
    EXPECT_NE(controller_guid_hash(make_guid("AB", 1, 9, 3, 4)), controller_guid_hash(base));
    EXPECT_NE(controller_guid_hash(make_guid("AB", 1, 2, 9, 4)), controller_guid_hash(base));
    EXPECT_NE(controller_guid_hash(make_guid("AB", 1, 2, 3, 9)), controller_guid_hash(base));
}

// The numbers are written in signed decimal, so 0x28DE appears as 10462 and -20 keeps its sign. An
// empty serial still leaves both of its underscores, which gives "SERIAL__VID".
TEST(ControllerGuidText, SpellsSerialAndNumbers) {
    const struct {
        ControllerGUID guid;
        const char* text;
    } rows[] = {
        {make_guid("AB", 1, 2, 3, 4), "SERIAL_AB_VID_1_PID_2_VERSION_3_CRC16_4"},
        {make_guid("", 1, 2, 3, 4), "SERIAL__VID_1_PID_2_VERSION_3_CRC16_4"},
        {make_guid("0042", 10462, 4613, 256, 65535), "SERIAL_0042_VID_10462_PID_4613_VERSION_256_CRC16_65535"},
        {make_guid("n", -1, 0, 0, -20), "SERIAL_n_VID_-1_PID_0_VERSION_0_CRC16_-20"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(get_string_from_controller_guid(row.guid), row.text);
    }
}

TEST(ControllerRecords, SameFourNumbersShareOneRecord) {
    const int first_profile = add_input_profile("records_first", "Controller", InputDevice::Controller, false);
    const int second_profile = add_input_profile("records_second", "Controller", InputDevice::Controller, false);
    // The two GUIDs differ in their serial alone and therefore share a hash.
    const ControllerGUID first = make_guid("UNIT1", 0x1234, 0x5678, 1, 77);
    const ControllerGUID second = make_guid("UNIT2", 0x1234, 0x5678, 1, 77);

    // Earlier tests in the same process may have left records, so only the growth from here is
    // checked.
    const int count = get_controller_count();
    const int index = add_controller(first, first_profile);
    EXPECT_EQ(get_controller_count(), count + 1);
    EXPECT_EQ(get_controller_guid(index).hash, controller_guid_hash(first));
    EXPECT_EQ(get_controller_profile_index(index), first_profile);

    // The second add finds the first record, points it at the new profile and returns the old
    // index. The stored GUID is not replaced, which is why the serial is still "UNIT1" below.
    EXPECT_EQ(add_controller(second, second_profile), index);
    EXPECT_EQ(get_controller_count(), count + 1);
    EXPECT_EQ(get_controller_profile_index(index), second_profile);
    EXPECT_EQ(get_controller_guid(index).serial, "UNIT1");
    EXPECT_EQ(get_controller_by_guid(first), index);
    EXPECT_EQ(get_controller_by_guid(second), index);
    // The same serial with version 2 hashes differently, so no record is found.
    EXPECT_EQ(get_controller_by_guid(make_guid("UNIT1", 0x1234, 0x5678, 2, 77)), -1);
}

TEST(ControllerRecords, ProfileMustBeAnExistingControllerProfile) {
    const int keys = add_input_profile("records_keys", "Keys", InputDevice::Keyboard, false);
    const ControllerGUID guid = make_guid("", 0xAAAA, 0xBBBB, 0, 0);
    const int count = get_controller_count();
    // Covers a profile of the wrong device, a negative index and the index one past the end.
    for (const int profile : {keys, -1, get_input_profile_count()}) {
        try {
            add_controller(guid, profile);
            ADD_FAILURE() << "profile " << profile << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Invalid controller profile");
        }
    }
    // A rejected add must leave neither a record nor a hash entry behind.
    EXPECT_EQ(get_controller_count(), count);
    EXPECT_EQ(get_controller_by_guid(guid), -1);
    EXPECT_THROW(get_controller_guid(-1), std::out_of_range);
    // The count itself is the first index past the end.
    EXPECT_THROW(get_controller_profile_index(count), std::out_of_range);
}

TEST(SdlControllerGuid, NullControllerGivesTheEmptyGuid) {
    const ControllerGUID guid = get_guid_from_sdl_controller(nullptr);
    EXPECT_EQ(guid.hash, 0u);
    EXPECT_EQ(guid.serial, "");
    EXPECT_EQ(guid.vendor, 0);
    EXPECT_EQ(guid.product, 0);
    EXPECT_EQ(guid.version, 0);
    EXPECT_EQ(guid.crc16, 0);
    EXPECT_EQ(get_controller_profile_index_from_sdl_controller(nullptr), -1);
}

// Attaches a virtual pad, so the path through SDL can run without hardware.
TEST(SdlControllerGuid, VirtualControllerIsRecognisedByItsRecord) {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = 0x28DE;
    desc.product_id = 0x1205;
    desc.name = "Test Pad";
    const int device = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(device, 0) << SDL_GetError();
    SDL_GameController* controller = SDL_GameControllerOpen(device);
    ASSERT_NE(controller, nullptr) << SDL_GetError();

    const ControllerGUID guid = get_guid_from_sdl_controller(controller);
    EXPECT_EQ(guid.vendor, 0x28DE);
    EXPECT_EQ(guid.product, 0x1205);
    EXPECT_EQ(guid.hash, controller_guid_hash(guid));
    EXPECT_NE(guid.hash, 0u);
    // No record with this hash exists yet, so the lookup has no profile to give.
    EXPECT_EQ(get_controller_profile_index_from_sdl_controller(controller), -1);

    // The GUID's text serves as the profile key, which ties the profile to this model and serial.
    const int profile =
        add_input_profile(get_string_from_controller_guid(guid), "Controller", InputDevice::Controller, false);
    add_controller(guid, profile);
    EXPECT_EQ(get_controller_profile_index_from_sdl_controller(controller), profile);

    // The order matters: the controller is closed before its virtual device is detached, and both
    // happen before SDL shuts down.
    SDL_GameControllerClose(controller);
    SDL_JoystickDetachVirtual(device);
    SDL_Quit();
}

} // namespace
} // namespace tolvakinput
