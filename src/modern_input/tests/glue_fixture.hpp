// The game-input glue under test: 8 MiB of RDRAM in the guest's byte order,
// the gameplay services replaced by a recording fake, and the live input of
// a virtual SDL controller (tolvakinput's test doubles).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "glue_state.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput_test/fields.hpp"
#include "tolvakinput_test/live_input.hpp"

namespace jorvo::modern_input::testing {

// Words in host order, halfwords at the address XOR 2, bytes at XOR 3.
class Rdram {
public:
    Rdram() : bytes_(tolvak::rdram_size, 0) {}
    std::uint8_t* data() { return bytes_.data(); }
    void word(std::uint32_t address, std::uint32_t value) { tolvak::write_u32(data(), address, value); }
    void half(std::uint32_t address, std::uint16_t value) { tolvak::write_u16(data(), address, value); }
    void byte(std::uint32_t address, std::uint8_t value) { tolvak::write_u8(data(), address, value); }
    void f32(std::uint32_t address, float value) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        word(address, bits);
    }
    std::uint32_t word(std::uint32_t address) { return tolvak::read_u32(data(), address); }
    std::uint16_t half(std::uint32_t address) { return tolvak::read_u16(data(), address); }
    std::uint8_t byte(std::uint32_t address) { return tolvak::read_u8(data(), address); }
    float f32(std::uint32_t address) {
        const std::uint32_t bits = word(address);
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

struct RadialCall {
    int player;
    bool weapon_held;
    bool gadget_held;
    bool toggle;
    std::uint8_t shortcuts;
    bool cancel;
    float x;
    float y;
    int wheel;
};

struct Publication {
    std::uint8_t action;
    std::uint8_t sprint;
    std::uint8_t forward;
    std::int32_t player;
};

// The gameplay enhancements, the render integration, the UI and the audio
// as the glue sees them: answers the test sets, calls recorded in order.
class FakeGame {
public:
    FakeGame();
    ~FakeGame();
    FakeGame(const FakeGame&) = delete;
    FakeGame& operator=(const FakeGame&) = delete;

    qol::Settings qol{};
    std::uint64_t lifecycle = 1;
    std::uint64_t inventory = 1;
    float deadzone = 0.0f;
    look::Settings look{};
    radial::InputResult radial_result{};
    bool radial_open = false;
    std::uint64_t weapon_mask = 0;
    radial::EquipmentContext equipment{};
    bool grapple_pulling = false;
    std::uint16_t grapple_removes = 0;
    bool ui_controller = false;
    bool ui_capturing_mouse = false;
    std::vector<std::uint8_t> radial_state;

    // Names of the calls, in order ("radial_clear 0", "ladder_exit_pose",
    // "audio_phase 4", "ui_begin 0x80123450 1 0 1", ...).
    std::vector<std::string> calls;
    std::vector<RadialCall> radial_calls;
    std::vector<Publication> publications;
    // Objectives inputs: (live, pressed).
    std::vector<std::pair<bool, bool>> objectives;
    int radial_commits = 0;

    int count(const std::string& call) const;
    std::vector<std::string> calls_starting(const std::string& prefix) const;
};

// Guest locations the fixture uses for the game's records.
inline constexpr std::uint32_t menu_object_address = 0x80200000;
inline constexpr std::uint32_t menu_manager_address = 0x80201000;
inline constexpr std::uint32_t player_object_address = 0x80202000;
inline constexpr std::uint32_t control_record_address = 0x80203000;
inline constexpr std::uint32_t item_record_address = 0x80204000;
inline constexpr std::uint32_t player_record_address = 0x80205000;
inline constexpr std::uint32_t weapon_state_address = 0x80206000;

struct Read {
    bool result = false;
    std::uint16_t word = 0xFFFF;
    float x = 9.0f;
    float y = 9.0f;
};

// The glue with single-player mode, the built-in profiles at their defaults,
// one virtual controller, the fake game and empty RDRAM.
class GlueTest : public tolvakinput::testing::LiveInputTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Presses or releases a controller button; moves an axis (raw SDL value).
    void press(int button, bool down = true);
    void release(int button) { press(button, false); }
    void axis(int axis, Sint16 value);
    // Binds a controller button to a slot of a game input of the built-in
    // controller profile.
    void bind(tolvakinput::GameInput input, int slot, int button);
    // One controller read of the channel, as the OS layer makes it.
    Read read(int player = 0);

    // A level without menu or demo, marked as the current lifecycle's
    // gameplay by one gameplay tick of player 0.
    void enter_gameplay();
    // A menu object with the page, and the manager with table, definition
    // and mode.
    void show_menu(std::int16_t page, std::uint32_t table = 0, std::uint32_t definition = 0, std::uint16_t mode = 0);
    // A register context whose player, player object and control record are
    // the fixture's (r19, r18, r17).
    tolvak_context gameplay_context(int player = 0);
    // One gameplay tick through the hooks, as the game runs it.
    void gameplay_tick(int player = 0);
    // Every per-process value of the glue back to how a process starts.
    static void reset_glue_state();

    Rdram rdram_;
    std::unique_ptr<FakeGame> game_;
    std::unique_ptr<tolvakinput::testing::VirtualController> pad_;
};

} // namespace jorvo::modern_input::testing
