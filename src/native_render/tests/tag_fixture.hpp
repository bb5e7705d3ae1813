// A fixture RDRAM for the render tags: guest memory with the real guest heap
// (the arenas come from it at every set-up, as at every game start), a task
// record and a display list at fixed addresses, and the hooks called as the
// game module calls them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "render_tags.hpp"

namespace jorvo::render::test {

// Where the fixture puts things.
inline constexpr std::uint32_t Task = 0x80200000u;        // the task record (0x798 bytes)
inline constexpr std::uint32_t List = 0x80210000u;        // the game's display list
inline constexpr std::uint32_t Matrices = 0x80220000u;    // fixed-point matrices, 64 bytes each
inline constexpr std::uint32_t Floats = 0x80230000u;      // float matrices
inline constexpr std::uint32_t WorldFrame = 0x80240000u;  // the world matrix frame (0x750 bytes)
inline constexpr std::uint32_t SectionList = 0x80250000u; // a static section's display list
inline constexpr std::uint32_t Records = 0x80260000u;     // game records: owners, resources
inline constexpr std::uint32_t HeapStart = 0x81000000u;

inline std::uint8_t* fixture_rdram() {
    static tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    return memory.rdram();
}

class TagFixture : public ::testing::Test {
protected:
    void SetUp() override {
        rdram = fixture_rdram();
        ASSERT_NE(rdram, nullptr);
        std::memset(rdram, 0, tolvak::rdram_size);
        tolvak::init_heap(rdram, HeapStart);
        jorvo_init_render_tags(rdram, &ctx);
        // The task's OSTask points at the game's list.
        put(Task + tags::task_data_ptr, List);
        put(Task + tags::task_data_size, 0x100);
    }

    std::uint32_t get(std::uint32_t address) const { return tolvak::read_u32(rdram, address); }
    void put(std::uint32_t address, std::uint32_t value) { tolvak::write_u32(rdram, address, value); }
    void put(std::uint32_t address, const Command& command) {
        put(address, command.w0);
        put(address + 4, command.w1);
    }
    Command command(std::uint32_t address) const { return {get(address), get(address + 4)}; }
    std::vector<std::uint32_t> words(std::uint32_t address, std::uint32_t count) const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < count; i++) {
            out.push_back(get(address + 4 * i));
        }
        return out;
    }

    tags::TagState& state() { return tags::state(); }
    std::uint32_t base(std::uint32_t index = 0) { return state().arenas[index].base; }
    std::uint32_t used(std::uint32_t index = 0) { return state().arenas[index].used; }

    void begin(std::uint32_t task = Task, std::uint16_t index = 0) {
        tolvak::write_u16(rdram, tags::arena_index_address, index);
        ctx.r20 = tolvak::sign_extend(task);
        jorvo_begin_render_tags(rdram, &ctx);
    }
    void finish(std::uint32_t task = Task) {
        ctx.r17 = tolvak::sign_extend(task);
        jorvo_finish_render_tags(rdram, &ctx);
    }

    // A fixed-point matrix of the values (row by row) at `address`.
    void fixed_matrix(std::uint32_t address, const std::array<float, 16>& m) {
        for (std::uint32_t i = 0; i < 16; i++) {
            const auto v = static_cast<std::int32_t>(m[i] * 65536.0f);
            tolvak::write_u16(rdram, address + 2 * i, static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) >> 16));
            tolvak::write_u16(rdram, address + 32 + 2 * i, static_cast<std::uint16_t>(v & 0xFFFF));
        }
    }
    void float_matrix(std::uint32_t address, const std::array<float, 16>& m) {
        for (std::uint32_t i = 0; i < 16; i++) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &m[i], 4);
            put(address + 4 * i, bits);
        }
    }
    // The game's conversion of the floats at `source` into the fixed-point
    // matrix at `destination`, with the two hooks at its entry and end.
    void convert(std::uint32_t source, std::uint32_t destination, const std::array<float, 16>& m) {
        float_matrix(source, m);
        ctx.r4 = tolvak::sign_extend(source);
        ctx.r5 = tolvak::sign_extend(destination);
        jorvo_capture_float_matrix(rdram, &ctx);
        fixed_matrix(destination, m);
        ctx.r5 = tolvak::sign_extend(destination + 32);
        jorvo_finish_float_matrix(rdram, &ctx);
    }

    std::uint8_t* rdram = nullptr;
    tolvak_context ctx{};
};

inline constexpr std::array<float, 16> Identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Exactly representable in 16.16, so both forms hold the same values.
inline constexpr std::array<float, 16> Turned = {0, 0, -1, 0, 0.5f, 1, 0, 0, 1, 0, 0.25f, 0, 10, 20, -300, 1};

} // namespace jorvo::render::test
