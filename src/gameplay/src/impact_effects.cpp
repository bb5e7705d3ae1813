// Impact effects: a confirmed hit on a character turns the particle the game
// emits next into a blood puff, and a hit on a solid surface adds a dust
// puff from the game's own particle routine, at most eight a gameplay tick.
// The game's damage, material effects and random numbers are untouched.
#include <cmath>
#include <optional>

#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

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

bool particle_ready(std::uint8_t* rdram, std::uint32_t type) {
    const std::uint32_t count = tolvak::read_u32(rdram, particle_table + 8);
    if (tolvak::read_u32(rdram, particle_table) == 0 || count < type + 1 || count > most_particle_types) {
        return false;
    }
    const std::optional<GuestRecord> table =
        GuestRecord::at(rdram, tolvak::read_u32(rdram, particle_table + 4), count * particle_entry_size);
    return table && table->u8(particle_entry_size * type + 0x45) != 0;
}

// The puff's arguments at +0x10 of the stack frame that starts `sp` bytes
// into `stack`.
void write_puff(const GuestRecord& stack, std::uint32_t sp, const Puff& puff) {
    stack.set_f32(sp + 0x10, puff.size);
    stack.set_f32(sp + 0x14, puff.spread);
    const std::uint32_t words[] = {puff.type, puff.alpha, puff.life, puff.first_colour, puff.second_colour};
    for (std::uint32_t i = 0; i < 5; ++i) {
        stack.set_u32(sp + 0x18 + 4 * i, words[i]);
    }
}

bool enhanced(const std::uint8_t* rdram, const tolvak_context* ctx) {
    return rdram != nullptr && ctx != nullptr && qol::settings().impact_effects == 1;
}

void character_impact(std::uint8_t* rdram, tolvak_context* ctx) {
    if (!enhanced(rdram, ctx) || !particle_ready(rdram, blood_type)) {
        return;
    }
    const std::optional<GuestRecord> victim = GuestRecord::at(rdram, static_cast<std::uint32_t>(ctx->r23), 0x7C);
    const std::optional<GuestRecord> shot = GuestRecord::at(rdram, static_cast<std::uint32_t>(ctx->r18), 0x30);
    const std::optional<GuestRecord> stack = GuestRecord::at(rdram, static_cast<std::uint32_t>(ctx->r29), 0x2C);
    if (!victim || !shot || !stack) {
        return;
    }
    const std::uint16_t kind = victim->u16(0x78);
    if (kind != 1 && kind != 2) {
        return;
    }
    const std::optional<GuestRecord> source = GuestRecord::at(rdram, shot->u32(0x2C), 0x68);
    if (!source || (source->u32(0x64) & 0x800) != 0) {
        return;
    }
    write_puff(*stack, 0, blood_puff);
}

// The routine's stack frame (0x190 bytes at sp) and the 0x460 bytes below
// it that the particle call and its arguments use.
constexpr std::uint32_t frame_size = 0x190;
constexpr std::uint32_t below_frame = 0x460;

void world_impact(std::uint8_t* rdram, tolvak_context* ctx) {
    if (!enhanced(rdram, ctx) || remaining_world_puffs == 0) {
        return;
    }
    const auto sp = static_cast<std::uint32_t>(ctx->r29);
    const std::optional<GuestRecord> stack = GuestRecord::at(rdram, sp - below_frame, below_frame + frame_size);
    const std::optional<GuestRecord> surface = GuestRecord::at(rdram, static_cast<std::uint32_t>(ctx->r19), 0x24);
    if (!stack || !surface) {
        return;
    }
    if (stack->u32(below_frame + 0x18C) == 5) {
        return;
    }
    const std::uint32_t owner = surface->u32(0x20);
    if (!GuestRecord::at(rdram, owner, 0x5C) || !particle_ready(rdram, dust_type)) {
        return;
    }
    float position[3];
    float normal[3];
    for (std::uint32_t i = 0; i < 3; ++i) {
        position[i] = stack->f32(below_frame + 0x30 + 4 * i);
        normal[i] = stack->f32(below_frame + 0x70 + 4 * i);
        if (!std::isfinite(position[i]) || !std::isfinite(normal[i]) || std::fabs(normal[i]) > largest_normal) {
            return;
        }
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
        stack->set_f32(below_frame - 0x30 + 4 * i, position[i]);
        stack->set_f32(below_frame - 0x20 + 4 * i, normal[i] * normal_scale);
    }
    remaining_world_puffs -= 1;
    const std::uint32_t call_sp = sp - 0x60;
    write_puff(*stack, below_frame - 0x60, dust_puff);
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
