// The parts of the Steam Deck code that tests reach directly: the raw
// report's layout and motion conversion, and the motion service's work on
// its device, which the service thread runs pass by pass.
#pragma once

#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace jorvo::deck {

constexpr std::uint16_t valve_vendor = 0x28DE;
constexpr std::uint16_t deck_controller_product = 0x1205;
constexpr std::uint16_t steam_virtual_gamepad_product = 0x11FF;

constexpr std::size_t raw_report_size = 64;
constexpr std::size_t feature_report_size = 65;
constexpr std::uint8_t motion_setting = 0x30;
// Raw accelerometer (bit 3) and raw gyroscope (bit 4) output.
constexpr std::uint16_t raw_motion_bits = 0x18;

// Key codes of the kernel's Steam driver for the back grips (newer than
// the system's headers).
constexpr int key_grip_l4 = 0x224;
constexpr int key_grip_r4 = 0x225;
constexpr int key_grip_l5 = 0x226;
constexpr int key_grip_r5 = 0x227;

// The buttons of a controller-state report, in the order A, B, L4, R4, L5, R5.
using Buttons = std::array<bool, 6>;

// The report's buttons, or nothing when the bytes are not a whole
// controller-state report.
std::optional<Buttons> report_buttons(std::span<const std::uint8_t> report);

// The accelerometer then the gyroscope sample of a controller-state report
// for the controller `instance`, or nothing when its motion bytes are all 0.
std::optional<std::array<SDL_ControllerSensorEvent, 2>> motion_events(std::span<const std::uint8_t> report,
                                                                      SDL_JoystickID instance);

// The motion service's hold on one raw device: opens it, keeps the raw
// motion bits switched on while no motion arrives, and puts the setting back.
class MotionDevice {
public:
    // One pass for the request (hidraw number, -1 for none) and generation
    // read this pass, `last_motion_ms` and `now_ms` on the steady clock.
    void service(int requested, std::uint32_t generation, std::uint64_t last_motion_ms, std::uint64_t now_ms);
    // Restores the setting if it is still ours, and closes the device.
    void release();
    bool open() const { return fd_ >= 0; }

private:
    bool connect(int number);
    void watchdog(std::uint64_t last_motion_ms, std::uint64_t now_ms);
    std::optional<std::uint16_t> read_setting();
    bool write_setting(std::uint16_t value);

    int fd_ = -1;
    int current_ = -1;
    std::uint32_t generation_ = 0;
    bool seen_first_pass_ = false;
    bool changed_ = false;
    std::uint16_t written_ = 0;
    std::uint16_t found_ = 0;
    bool open_failure_logged_ = false;
    bool unavailable_logged_ = false;
};

} // namespace jorvo::deck
