// Invincible friendly characters: friendly characters and civilians take no
// damage from hits or damage updates while the option is on in
// single-player play; a sleeping dart still puts them to sleep.
#include <cmath>
#include <cstring>

#include "jorvo/game_addresses.hpp"
#include "jorvo/qol.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/guest_memory.hpp"

namespace jorvo::npc_protection {

namespace {

constexpr std::uint32_t watch_darts = 34;
constexpr std::uint32_t sleep_flag = 0x800;
constexpr std::uint32_t asleep = 0x100;
constexpr std::uint32_t cleared_on_protection = 0xBBFFFE1D;

// A 4-byte aligned cached or uncached RDRAM pointer whose low 29 bits are
// at most `limit`.
bool valid(std::uint32_t pointer, std::uint32_t limit) {
    const std::uint32_t segment = pointer >> 29;
    return (segment == 4 || segment == 5) && pointer % 4 == 0 && (pointer & 0x1FFFFFFFu) <= limit;
}

std::uint32_t at(std::uint32_t pointer) { return (pointer & 0x1FFFFFFFu) | tolvak::guest_base_address; }

float get_float(const std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t bits = tolvak::read_u32(rdram, address);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The character's body record when it is a protected character; 0 otherwise.
std::uint32_t protected_body(const std::uint8_t* rdram, std::uint32_t actor) {
    if (rdram == nullptr || qol::settings().invincible_npcs == 0 ||
        tolvak::read_u32(rdram, address::multiplayer) != 0 || !valid(actor, 0x7FFF80) ||
        tolvak::read_u16(rdram, at(actor) + 0x78) != 1) {
        return 0;
    }
    const std::uint32_t body = tolvak::read_u32(rdram, at(actor) + 0x6C);
    const float health = get_float(rdram, at(actor) + 0x74);
    if (!valid(body, 0x7FFF74) || !std::isfinite(health) || !(health > 0.0f)) {
        return 0;
    }
    const std::uint32_t character_class = (tolvak::read_u32(rdram, at(body) + 0x88) >> 21) & 0xF;
    return character_class == 2 || character_class == 3 ? body : 0;
}

} // namespace

} // namespace jorvo::npc_protection

extern "C" {

std::uint32_t jorvo_npc_is_protected(std::uint8_t* rdram, std::uint32_t actor) {
    return jorvo::npc_protection::protected_body(rdram, actor) != 0 ? 1 : 0;
}

std::uint32_t jorvo_npc_filter_damage(std::uint8_t* rdram, std::uint32_t actor) {
    using namespace jorvo::npc_protection;
    const std::uint32_t body = protected_body(rdram, actor);
    if (body == 0) {
        return 0;
    }
    const std::uint32_t flags = tolvak::read_u32(rdram, at(actor) + 0x60);
    std::uint32_t kept = flags & cleared_on_protection;
    tolvak::write_u32(rdram, at(body) + 0x60, 0);
    std::uint32_t answer = 1;
    if ((flags & asleep) != 0 && tolvak::read_u32(rdram, at(body) + 0x64) == watch_darts) {
        kept |= asleep;
        answer = 2;
    }
    tolvak::write_u32(rdram, at(actor) + 0x60, kept);
    return answer;
}

std::uint32_t jorvo_npc_projectile_policy(std::uint8_t* rdram, std::uint32_t actor, std::uint32_t projectile) {
    using namespace jorvo::npc_protection;
    if (protected_body(rdram, actor) == 0) {
        return 0;
    }
    if (valid(projectile, 0x7FFFD0)) {
        const std::uint32_t source = tolvak::read_u32(rdram, at(projectile) + 0x2C);
        if (valid(source, 0x7FFF98) && (tolvak::read_u16(rdram, at(source)) & 0x7FFF) == watch_darts &&
            (tolvak::read_u32(rdram, at(source) + 0x64) & sleep_flag) != 0) {
            return 2;
        }
    }
    return 1;
}

} // extern "C"
