// Trampolines: a host function with a bound third argument called as
// translated code calls it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <N64Tolvak/executable_block.hpp>
#include <N64Tolvak/shim_function.hpp>

namespace {

struct Seen {
    std::uint8_t* rdram = nullptr;
    tolvak_context* ctx = nullptr;
    std::uintptr_t value = 0;
    void* return_address = nullptr;
};
Seen seen;

__attribute__((noinline)) void target(std::uint8_t* rdram, tolvak_context* ctx, std::uintptr_t value) {
    seen = {rdram, ctx, value, __builtin_return_address(0)};
    ctx->r2 = value ^ 0xFFFF;
}

// One call site for both ways in (the trampoline, or the target with a
// value of 0): where the target returns to.
__attribute__((noinline)) void call(void* f, std::uint8_t* rdram, tolvak_context* ctx) {
    reinterpret_cast<N64Tolvak::tolvak_func_ext_t>(f)(rdram, ctx, 0);
    asm volatile("" ::: "memory"); // keeps the call a call
}

// Every bit of the bound value arrives (the mod manager packs two 32-bit
// numbers into it), rdram and the context pass unchanged, and the target
// returns straight to the trampoline's caller, where a direct call returns.
TEST(ShimFunction, PassesTheWholeValueAndReturnsToTheCaller) {
    const std::vector<std::uintptr_t> values = {0, 1, 0x89ABCDEF01234567ull, 0xFFFFFFFF00000000ull, ~std::uintptr_t{0}};
    std::uint8_t rdram[16];
    for (const std::uintptr_t value : values) {
        N64Tolvak::ShimFunction shim(target, value);
        ASSERT_NE(shim.func, nullptr);
        tolvak_context ctx{};
        call(reinterpret_cast<void*>(shim.func), rdram, &ctx);
        EXPECT_EQ(seen.rdram, rdram);
        EXPECT_EQ(seen.ctx, &ctx);
        EXPECT_EQ(seen.value, value);
        EXPECT_EQ(ctx.r2, value ^ 0xFFFF);
        const void* through_shim = seen.return_address;
        call(reinterpret_cast<void*>(&target), rdram, &ctx);
        EXPECT_EQ(through_shim, seen.return_address) << "the target returned into the trampoline";
    }
}

// Without executable memory there is no trampoline to call.
TEST(ShimFunction, NoFunctionWithoutExecutableMemory) {
    N64Tolvak::fail_executable_mappings(1);
    N64Tolvak::ShimFunction shim(target, 5);
    EXPECT_EQ(shim.func, nullptr);
    EXPECT_FALSE(shim.code);
    N64Tolvak::ShimFunction next(target, 5);
    EXPECT_NE(next.func, nullptr);
}

} // namespace
