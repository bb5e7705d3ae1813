// Calling the mod UI exports as translated code does: guest memory from the
// runtime core's reservation, a register file built on the host, the
// arguments in a0..a3 and on the guest stack from sp+16, strings and bytes
// written into guest memory in its byte order, the export found by its
// registered name. The contexts' documents live in the test program's UI
// state (core_test_support).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "libtolvak/overlays.hpp"
#include "tolvakui/api/ui_api.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/runtime/ui_state.hpp"

namespace tolvakui::test {

constexpr std::uint32_t guest_stack = 0x80200000u;
constexpr std::uint32_t guest_scratch = 0x80010000u;
constexpr std::uint32_t guest_heap = 0x80400000u;
// The guest's words for "no element" and "the root".
constexpr std::uint32_t none = 0xFFFFFFFFu;
constexpr std::uint32_t root = 0xFFFFFFFEu;

inline std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

class GuestUi : public ::testing::Test {
public:
    void SetUp() override {
        static const bool registered = [] {
            register_ui_exports();
            return true;
        }();
        ASSERT_TRUE(registered);
        memory = tolvak::GuestMemory::reserve();
        ASSERT_TRUE(memory);
        rdram = memory.rdram();
        tolvak::init_heap(rdram, guest_heap);
        ctx = {};
        ctx.r29 = tolvak::sign_extend(guest_stack);
    }

    // A NUL-terminated copy of the text in guest memory; its address.
    std::uint32_t guest_string(std::string_view text) {
        const std::uint32_t at = scratch;
        for (std::size_t k = 0; k < text.size(); ++k) {
            tolvak::write_u8(rdram, at + static_cast<std::uint32_t>(k), static_cast<std::uint8_t>(text[k]));
        }
        tolvak::write_u8(rdram, at + static_cast<std::uint32_t>(text.size()), 0);
        scratch = (at + static_cast<std::uint32_t>(text.size()) + 1 + 15) & ~15u;
        return at;
    }
    std::uint32_t guest_bytes(std::span<const std::uint8_t> bytes) {
        const std::uint32_t at = scratch;
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            tolvak::write_u8(rdram, at + static_cast<std::uint32_t>(k), bytes[k]);
        }
        scratch = (at + static_cast<std::uint32_t>(bytes.size()) + 15) & ~15u;
        return at;
    }
    std::uint32_t guest_words(std::initializer_list<std::uint32_t> words) {
        const std::uint32_t at = scratch;
        std::uint32_t k = 0;
        for (const std::uint32_t word : words) {
            tolvak::write_u32(rdram, at + 4 * k++, word);
        }
        scratch = (at + 4 * k + 15) & ~15u;
        return at;
    }
    std::string read_string(std::uint32_t address) const { return tolvak::read_guest_string(rdram, address); }

    // The export of that name called with the argument words; v0 as the
    // 32-bit result.
    std::int32_t call(const char* name, std::initializer_list<std::uint32_t> args = {}) {
        const tolvak_func_t function = tolvak::overlays::get_base_export(name);
        EXPECT_NE(function, nullptr) << name << " is not registered";
        if (function == nullptr) {
            return 0;
        }
        gpr* registers[] = {&ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7};
        std::uint32_t i = 0;
        for (const std::uint32_t arg : args) {
            if (i < 4) {
                *registers[i] = tolvak::sign_extend(arg);
            } else {
                tolvak::write_u32(rdram, guest_stack + 16 + 4 * (i - 4), arg);
            }
            ++i;
        }
        function(rdram, &ctx);
        return static_cast<std::int32_t>(ctx.r2);
    }
    std::uint32_t ucall(const char* name, std::initializer_list<std::uint32_t> args = {}) {
        return static_cast<std::uint32_t>(call(name, args));
    }

    tolvak::GuestMemory memory;
    std::uint8_t* rdram = nullptr;
    tolvak_context ctx{};
    std::uint32_t scratch = guest_scratch;
};

} // namespace tolvakui::test
