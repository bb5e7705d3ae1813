// The grapple's view of the game's collision while it pulls: the surfaces
// the player's movement tests, kept for the route around an obstacle, and
// the collision traces.
#include <algorithm>
#include <array>
#include <cstdio>

#include "grapple_detail.hpp"
#include "jorvo/gameplay/modern_grapple.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::grapple {

using namespace detail;

// Keeps one triangle that the movement code tests during a pull. The word at 0x194 of the stack
// frame must be the grappling player, so tests made for another character are passed over. r22
// holds the surface's owner, r17 to r19 its vertex addresses.
extern "C" void jorvo_grapple_observe_surface(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram == nullptr || ctx == nullptr || state.phase != static_cast<std::uint8_t>(Phase::pull)) {
        return;
    }
    const auto sp = static_cast<std::uint32_t>(ctx->r29);
    const auto frame = record(rdram, sp, surface_stack_limit);
    if (!frame || frame->u32(0x194) != state.player) {
        return;
    }
    const auto owner_address = static_cast<std::uint32_t>(ctx->r22);
    const auto owner = record(rdram, owner_address, owner_limit);
    if (!owner) {
        return;
    }
    // The list covers a single pull frame. The first surface seen under a new pull_frames value
    // empties it, so the duplicate search below looks only at the current frame.
    if (state.surface_frame != state.pull_frames) {
        state.surface_frame = state.pull_frames;
        state.surface_count = 0;
        state.surface_overflow = false;
    }
    const std::uint32_t r17 = static_cast<std::uint32_t>(ctx->r17);
    const std::uint32_t r18 = static_cast<std::uint32_t>(ctx->r18);
    const std::uint32_t r19 = static_cast<std::uint32_t>(ctx->r19);
    // Sorted addresses make one key of (A, B, C) and (C, A, B). The triangle is built in this
    // order too, so the winding the game used is not kept. The owner is part of the key because
    // its matrix and offset can put the same vertices elsewhere.
    std::array<std::uint32_t, 3> vertices{r17, r18, r19};
    std::sort(vertices.begin(), vertices.end());
    const std::array<std::uint32_t, 4> key{owner_address, vertices[0], vertices[1], vertices[2]};
    for (std::size_t i = 0; i < state.surface_count && i < surface_capacity; ++i) {
        if (state.surface_keys[i] == key) {
            return;
        }
    }
    // A full list keeps its entries and raises the flag, which tells a reader that the set is
    // incomplete.
    if (state.surface_count >= surface_capacity) {
        state.surface_overflow = true;
        return;
    }
    const std::uint32_t flags = owner->u32(0x5C);
    std::array<Vec3, 3> triangle{};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto v = record(rdram, vertices[k], vertex_limit);
        // One unreadable vertex drops the whole triangle. Nothing has been stored yet, so the list
        // stays consistent.
        if (!v) {
            return;
        }
        Vec3 point = read_vec(*v, 0);
        // The matrix is nine floats from 0x38 of the stack frame, row by row. It must be applied
        // before the owner's offset, or the offset would be rotated as well.
        if ((flags & local_vertices) != 0) {
            float m[9];
            for (std::uint32_t i = 0; i < 9; ++i) {
                m[i] = frame->f32(0x38 + 4 * i);
            }
            point = {m[0] * point.x + m[1] * point.y + m[2] * point.z, m[3] * point.x + m[4] * point.y + m[5] * point.z,
                     m[6] * point.x + m[7] * point.y + m[8] * point.z};
        }
        if ((flags & offset_vertices) != 0) {
            point = point + read_vec(*owner, 0x24);
        }
        triangle[k] = point;
    }
    state.surface_keys[state.surface_count] = key;
    state.surface_triangles[state.surface_count] = triangle;
    state.surface_count += 1;
    // A duplicate has returned earlier, so a surface is traced once per frame, on every tenth pull
    // frame.
    if (!collision_trace_enabled() || state.pull_frames % 10 != 0) {
        return;
    }
    std::fprintf(stderr, "JORVO_GRAPPLE_COLLISION_SURFACE frame=%u owner=%08X flags50=%08X flags5c=%08X\n",
                 state.pull_frames, owner_address, owner->u32(0x50), flags);
    // These print as they stand in guest memory, before rotation and offset, and so can differ
    // from the stored triangle.
    const std::uint32_t points[] = {r19, r17, r18, sp + 0xF0, owner_address + 0x24};
    for (const std::uint32_t at : points) {
        if (const auto v = record(rdram, at, vertex_limit)) {
            const Vec3 value = read_vec(*v, 0);
            std::fprintf(stderr, "JORVO_GRAPPLE_COLLISION_VERTEX address=%08X value=%.5f,%.5f,%.5f\n", at, value.x,
                         value.y, value.z);
        }
    }
}

// Trace only: it changes neither the grapple's state nor the guest's registers. At this point r17
// holds the player and the low byte of r2 the result, and a zero result prints nothing.
extern "C" void jorvo_grapple_observe_collision(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram == nullptr || ctx == nullptr || !collision_trace_enabled() ||
        state.phase != static_cast<std::uint8_t>(Phase::pull) || static_cast<std::uint32_t>(ctx->r17) != state.player) {
        return;
    }
    const auto result = static_cast<std::uint8_t>(ctx->r2);
    const auto frame = record(rdram, static_cast<std::uint32_t>(ctx->r29), collision_stack_limit);
    const auto p = record(rdram, state.player, player_limit);
    if (result == 0 || state.pull_frames % 10 != 0 || !frame || !p) {
        return;
    }
    // The wanted position comes from the player record, the resolved one and the contact point
    // from the stack frame.
    const Vec3 wanted = read_vec(*p, player_position);
    const Vec3 resolved = read_vec(*frame, 0x30);
    const Vec3 contact = read_vec(*frame, 0x40);
    const std::uint32_t actor = tolvak::read_u32(rdram, contact_actor);
    std::fprintf(stderr,
                 "JORVO_GRAPPLE_COLLISION frame=%u result=%u wanted=%.4f,%.4f,%.4f resolved=%.4f,%.4f,%.4f "
                 "contact_point=%.4f,%.4f,%.4f actor=%08X contact=%08X\n",
                 state.pull_frames, static_cast<unsigned>(result), wanted.x, wanted.y, wanted.z, resolved.x, resolved.y,
                 resolved.z, contact.x, contact.y, contact.z, actor, tolvak::read_u32(rdram, contact_word));
    // The actor word need not hold a usable pointer, so this second line appears only when the
    // record is accepted.
    if (const auto a = record(rdram, actor, actor_limit)) {
        std::fprintf(stderr, "JORVO_GRAPPLE_COLLISION_ACTOR flags58=%08X flags5c=%08X type=%04X mode=%04X model=%08X\n",
                     a->u32(0x58), a->u32(0x5C), a->u16(0x78), a->u16(0x7C), a->u32(0x70));
    }
}

} // namespace jorvo::grapple
