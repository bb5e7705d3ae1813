// Impact effects: a confirmed hit on a character turns the particle the game
// emits next into a blood puff, and a hit on a solid surface adds a dust
// puff from the game's own particle routine, at most eight a gameplay tick.
// The game's damage, material effects and random numbers are untouched.
#include <cmath>
#include <cstring>

#include "jorvo/gameplay.hpp"
#include "jorvo/qol.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/guest_memory.hpp"

namespace jorvo::impact {

namespace {

constexpr std::uint32_t puffs_a_tick = 8;
std::uint32_t remaining_world_puffs = 0;

// The game's particle type table: present flag, address, entry count;
// 76-byte entries whose byte +0x45 says the type is ready.
constexpr std::uint32_t particle_table = 0x800C1734;
constexpr std::uint32_t particle_entry_size = 76;
constexpr std::uint32_t most_particle_types = 4096;
constexpr std::uint32_t blood_type = 27;
constexpr std::uint32_t dust_type = 25;
constexpr std::uint32_t particle_routine = 0x800617D8;
constexpr float largest_normal = 1.01f;
constexpr float normal_scale = 0.012f;

// The arguments of a puff at +0x10 of the particle call's stack pointer.
struct Puff {
    float size, spread;
    std::uint32_t type, alpha, life, first_colour, second_colour;
};
constexpr Puff blood_puff{0.2f, 1.035f, blood_type, 0xFB, 0x22, 0xB01818C0, 0x80808018};
constexpr Puff dust_puff{0.2f, 1.035f, dust_type, 0xFB, 0x22, 0xC0B8A8A0, 0x80808010};

// An aligned pointer into RDRAM (cached or uncached) with n bytes.
bool inside(std::uint32_t pointer, std::uint32_t n) {
    return pointer >= 0x80000000u && pointer <= 0xBFFFFFFFu && pointer % 4 == 0 &&
           (pointer & 0x1FFFFFFFu) + std::uint64_t{n} <= tolvak::rdram_size;
}

std::uint32_t at(std::uint32_t pointer) { return (pointer & 0x1FFFFFFFu) | tolvak::guest_base_address; }

float get_float(const std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t bits = tolvak::read_u32(rdram, address);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void put_float(std::uint8_t* rdram, std::uint32_t address, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    tolvak::write_u32(rdram, address, bits);
}

bool particle_ready(const std::uint8_t* rdram, std::uint32_t type) {
    const std::uint32_t count = tolvak::read_u32(rdram, particle_table + 8);
    const std::uint32_t table = tolvak::read_u32(rdram, particle_table + 4);
    if (tolvak::read_u32(rdram, particle_table) == 0 || count < type + 1 || count > most_particle_types ||
        !inside(table, count * particle_entry_size)) {
        return false;
    }
    return tolvak::read_u8(rdram, at(table) + particle_entry_size * type + 0x45) != 0;
}

void write_puff(std::uint8_t* rdram, std::uint32_t sp, const Puff& puff) {
    const std::uint32_t base = at(sp);
    put_float(rdram, base + 0x10, puff.size);
    put_float(rdram, base + 0x14, puff.spread);
    const std::uint32_t words[] = {puff.type, puff.alpha, puff.life, puff.first_colour, puff.second_colour};
    for (std::uint32_t i = 0; i < 5; ++i) {
        tolvak::write_u32(rdram, base + 0x18 + 4 * i, words[i]);
    }
}

bool enhanced(const std::uint8_t* rdram, const tolvak_context* ctx) {
    return rdram != nullptr && ctx != nullptr && qol::settings().impact_effects == 1;
}

void character_impact(std::uint8_t* rdram, tolvak_context* ctx) {
    if (!enhanced(rdram, ctx) || !particle_ready(rdram, blood_type)) {
        return;
    }
    const auto victim = static_cast<std::uint32_t>(ctx->r23);
    const auto shot = static_cast<std::uint32_t>(ctx->r18);
    const auto sp = static_cast<std::uint32_t>(ctx->r29);
    if (!inside(victim, 0x7C) || !inside(shot, 0x30) || !inside(sp, 0x2C)) {
        return;
    }
    const std::uint16_t kind = tolvak::read_u16(rdram, at(victim) + 0x78);
    if (kind != 1 && kind != 2) {
        return;
    }
    const std::uint32_t source = tolvak::read_u32(rdram, at(shot) + 0x2C);
    if (!inside(source, 0x68) || (tolvak::read_u32(rdram, at(source) + 0x64) & 0x800) != 0) {
        return;
    }
    write_puff(rdram, sp, blood_puff);
}

void world_impact(std::uint8_t* rdram, tolvak_context* ctx) {
    if (!enhanced(rdram, ctx) || remaining_world_puffs == 0) {
        return;
    }
    const auto sp = static_cast<std::uint32_t>(ctx->r29);
    const auto surface = static_cast<std::uint32_t>(ctx->r19);
    if (!inside(sp, 0x190) || !inside(sp - 0x460, 0x460) || !inside(surface, 0x24)) {
        return;
    }
    if (tolvak::read_u32(rdram, at(sp) + 0x18C) == 5) {
        return;
    }
    const std::uint32_t owner = tolvak::read_u32(rdram, at(surface) + 0x20);
    if (!inside(owner, 0x5C) || !particle_ready(rdram, dust_type)) {
        return;
    }
    float position[3];
    float normal[3];
    for (std::uint32_t i = 0; i < 3; ++i) {
        position[i] = get_float(rdram, at(sp) + 0x30 + 4 * i);
        normal[i] = get_float(rdram, at(sp) + 0x70 + 4 * i);
        if (!std::isfinite(position[i]) || !std::isfinite(normal[i]) || std::fabs(normal[i]) > largest_normal) {
            return;
        }
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
        put_float(rdram, at(sp) - 0x30 + 4 * i, position[i]);
        put_float(rdram, at(sp) - 0x20 + 4 * i, normal[i] * normal_scale);
    }
    remaining_world_puffs -= 1;
    const std::uint32_t call_sp = sp - 0x60;
    write_puff(rdram, call_sp, dust_puff);
    tolvak_context copy = *ctx;
    copy.f_odd = ctx->f_odd == &ctx->f1.u32l ? &copy.f1.u32l : &copy.f0.u32h;
    copy.r29 = tolvak::sign_extend(call_sp);
    copy.r4 = tolvak::sign_extend(owner);
    copy.r5 = tolvak::sign_extend(sp - 0x30);
    copy.r6 = 0;
    copy.r7 = tolvak::sign_extend(sp - 0x20);
    get_function(static_cast<std::int32_t>(particle_routine))(rdram, &copy);
}

} // namespace

} // namespace jorvo::impact

extern "C" {

void jorvo_begin_impact_tick(void) { jorvo::impact::remaining_world_puffs = jorvo::impact::puffs_a_tick; }

void jorvo_character_impact(std::uint8_t* rdram, tolvak_context* ctx) { jorvo::impact::character_impact(rdram, ctx); }

void jorvo_world_impact(std::uint8_t* rdram, tolvak_context* ctx) { jorvo::impact::world_impact(rdram, ctx); }

} // extern "C"
