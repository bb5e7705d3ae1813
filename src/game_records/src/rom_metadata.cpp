// Values read from fixed places of the supported ROM image (big-endian).
#include "jorvo/game_records/rom_metadata.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

#include "libtolvak/rom_digest.hpp"

namespace jorvo::rom {

namespace {

// The fixed offsets below hold for an image of exactly this size, which read_metadata checks
// before it uses them.
constexpr std::size_t image_size = tolvak::supported_rom_size;
constexpr std::size_t auto_aim_range_offset = 0xC889C;
constexpr std::size_t weapons_offset = 0xC52A8;
constexpr std::size_t weapon_record_size = 0xE8;
constexpr std::size_t weapon_magazine = 0x76;
constexpr std::size_t weapon_parameter = 0x2A;
constexpr std::size_t tuning_offset = 0xC8814;

// The length is stored because a prompt may stop inside a longer text: entries 0 and 1 start at
// the same byte and take 17 and 16 bytes.
struct TextSpan {
    std::uint32_t offset;
    std::uint32_t length;
};

// The prompts' texts in the ROM, by prompt index. Several are prefixes or
// parts of the same text; each prompt keeps its own copy.
constexpr std::array<TextSpan, 67> prompt_spans{{
    {0x1499926, 17}, {0x1499926, 16}, {0x1499956, 20}, {0x14998C6, 22}, {0x14998FA, 25}, {0x149B95B, 20},
    {0x149C01B, 23}, {0x14AD40E, 25}, {0x14ACDBE, 24}, {0x14BFA5B, 21}, {0x149C14B, 11}, {0x149C164, 13},
    {0x149BE10, 13}, {0x149C0BB, 14}, {0x14ACA34, 13}, {0x14AA617, 13}, {0x14AD457, 12}, {0x14AD064, 15},
    {0x14ACCCC, 14}, {0x14BEFAC, 11}, {0x14BEFBC, 10}, {0x14BF360, 13}, {0x14BF609, 14}, {0x14998C6, 15},
    {0x149C05B, 17}, {0x14998FA, 17}, {0x149C1C0, 18}, {0x1498FA0, 8},  {0x1498F8D, 8},  {0x149B911, 8},
    {0x149B946, 8},  {0x149B8F2, 8},  {0x14AC9C0, 8},  {0x14A9BC4, 8},  {0x14ACDA2, 8},  {0x14AD01B, 8},
    {0x14A9BE7, 8},  {0x14AC9E3, 8},  {0x14AC8A2, 8},  {0x14AC963, 8},  {0x14AC878, 8},  {0x14BC184, 7},
    {0x14BC168, 7},  {0x14BEEFE, 7},  {0x14BEF2F, 7},  {0x14BEEBE, 7},  {0x14A5246, 5},  {0x149C309, 9},
    {0x14AD40E, 9},  {0x14BCC77, 8},  {0x14998C6, 12}, {0x149BFFD, 13}, {0x1498F8E, 7},  {0x1499926, 4},
    {0x149C164, 6},  {0x1499956, 6},  {0x149C0BB, 7},  {0x14998C6, 12}, {0x149BFFD, 13}, {0x14A5246, 5},
    {0x14A9BC4, 7},  {0x14A9BE7, 7},  {0x14AD40E, 9},  {0x14BC169, 6},  {0x14BCC77, 8},  {0x149CB38, 20},
    {0x1498FEF, 13},
}};

// Does no bounds check, so the caller must have checked the image size. The bytes 40 A0 00 00 give
// 0x40A00000, which float_at turns into 5.0.
std::uint32_t word_at(std::span<const std::uint8_t> rom, std::size_t offset) {
    return (std::uint32_t{rom[offset]} << 24) | (std::uint32_t{rom[offset + 1]} << 16) |
           (std::uint32_t{rom[offset + 2]} << 8) | std::uint32_t{rom[offset + 3]};
}

float float_at(std::span<const std::uint8_t> rom, std::size_t offset) {
    return std::bit_cast<float>(word_at(rom, offset));
}

// Empty until initialize succeeds; metadata() hands out a pointer into it.
std::optional<Metadata> current;

} // namespace

Metadata read_metadata(std::span<const std::uint8_t> rom) {
    if (rom.size() != image_size) {
        throw std::runtime_error("Unsupported ROM metadata extent");
    }
    Metadata metadata{};
    metadata.auto_aim_range = float_at(rom, auto_aim_range_offset);
    // The finite test is needed besides the comparison: NaN <= 0 is false and infinity is
    // positive, so both would otherwise pass.
    if (!std::isfinite(metadata.auto_aim_range) || metadata.auto_aim_range <= 0.0f) {
        throw std::runtime_error("Invalid auto-aim range metadata");
    }
    for (std::size_t i = 0; i < prompt_spans.size(); i++) {
        const TextSpan span = prompt_spans[i];
        // Comparing the length with the room left after the offset avoids a sum that could
        // overflow. The offset test must come first, or the subtraction could wrap.
        if (span.offset > image_size || span.length > image_size - span.offset) {
            throw std::runtime_error("Invalid ROM text span");
        }
        const auto text = rom.subspan(span.offset, span.length);
        // A zero byte inside the span means that the text ends earlier than the table says.
        if (std::find(text.begin(), text.end(), std::uint8_t{0}) != text.end()) {
            throw std::runtime_error("Invalid ROM prompt text");
        }
        metadata.prompts[i].assign(text.begin(), text.end());
    }
    for (std::size_t i = 0; i < metadata.weapons.size(); i++) {
        // Records lie 0xE8 bytes apart: record 1 starts at 0xC5390, and its magazine byte is at
        // 0xC5406.
        const std::size_t record = weapons_offset + i * weapon_record_size;
        Weapon& weapon = metadata.weapons[i];
        weapon.value = float_at(rom, record);
        weapon.magazine = rom[record + weapon_magazine];
        weapon.parameter = rom[record + weapon_parameter];
        // Only infinities and NaN are refused; zero and negative values pass.
        if (!std::isfinite(weapon.value)) {
            throw std::runtime_error("Invalid weapon metadata");
        }
    }
    for (std::size_t i = 0; i < metadata.tuning.size(); i++) {
        const std::size_t offset = tuning_offset + 2 * i;
        // Big-endian halfwords: the bytes 21 01 become 0x2101.
        metadata.tuning[i] = static_cast<std::uint16_t>((rom[offset] << 8) | rom[offset + 1]);
    }
    return metadata;
}

void initialize(std::span<const std::uint8_t> rom) {
    // Reading into a local first means that a throw leaves the current copy, or its absence, as it
    // was.
    Metadata metadata = read_metadata(rom);
    current = std::move(metadata);
}

const Metadata* metadata() {
    if (!current) {
        throw std::logic_error("ROM metadata was used before validation");
    }
    // The pointer refers to the stored copy itself, so a later successful initialize changes the
    // values seen through it.
    return &*current;
}

} // namespace jorvo::rom
