// Values the host's game features read from the supported ROM: the auto-aim
// range, the weapon and ammunition tuning and the texts of the button
// prompts. Read and checked once the ROM has passed validation.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace jorvo::rom {

struct Weapon {
    float value;
    std::uint8_t magazine;
    std::uint8_t parameter;
};

struct Metadata {
    float auto_aim_range;
    std::array<std::string, 67> prompts; // raw bytes in the game's text encoding
    std::array<Weapon, 36> weapons;
    std::array<std::uint16_t, 34> tuning;
};

// Reads and checks the values of a big-endian 32 MiB image; throws
// std::runtime_error naming what is wrong.
Metadata read_metadata(std::span<const std::uint8_t> rom);

// Reads the metadata and makes it the current copy.
void initialize(std::span<const std::uint8_t> rom);

// The current copy; throws std::logic_error before initialize succeeded.
const Metadata* metadata();

} // namespace jorvo::rom
