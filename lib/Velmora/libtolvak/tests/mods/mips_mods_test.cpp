// Loading mods written in C and built for the console: two fixture mods
// (fixtures/mips) in both forms, their offline libraries made from the C
// generator's text and the same code vavureiled as it loads. Placement,
// relocated data and zero-filled data are read back through guest memory;
// the functions' results follow from the mods' C sources.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "tolvak/memory/guest_memory.hpp"
#include "mips_mod_fixture.hpp"

namespace {

using namespace mod_test;

TEST_P(MipsMods, PlacedRelocatedAndBound) {
    add_mips_mod(manifest_for("a"));
    nlohmann::json b_manifest = manifest_for("b");
    b_manifest["dependencies"] = {"a"};
    add_mips_mod(b_manifest);
    scan();
    // Whatever lies above the load address before: zero-filled data must be
    // written, not assumed.
    for (std::uint32_t at = 0x81000000u; at < 0x81004000u; ++at) {
        tolvak::write_u8(rdram, at, 0xAA);
    }
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].mod_id << ": " << errors[0].error_param;

    // Sections in the order of the loaded mods, each after the last one's
    // end rounded up to 16, plus 0x400; their bytes as the binary holds them.
    std::uint32_t cur = 0x81000000u;
    for (const std::size_t index : context.loaded_code_mods) {
        mods::ModHandle& loaded = context.opened_mods[index];
        const std::vector<char> binary = read_bytes(mips_mod_dir / loaded.manifest.mod_id / "mod_binary.bin");
        const N64Tolvak::Context& code = *loaded.vavureiler_context;
        ASSERT_EQ(loaded.section_load_addresses.size(), code.sections.size());
        for (std::size_t s = 0; s < code.sections.size(); ++s) {
            const N64Tolvak::Section& section = code.sections[s];
            EXPECT_EQ(loaded.section_load_addresses[s], cur) << loaded.manifest.mod_id << " section " << s;
            // A word that holds an address within the mod (a pointer, a
            // jump table entry) moved as far as its target's section did.
            std::vector<std::uint8_t> expected(binary.begin() + section.rom_addr,
                                               binary.begin() + section.rom_addr + section.size);
            for (const N64Tolvak::Reloc& reloc : section.relocs) {
                if (reloc.type == N64Tolvak::R_MIPS_32 && !reloc.is_reference) {
                    const std::uint32_t k = reloc.address - section.ram_addr;
                    const std::uint32_t moved = (std::uint32_t{expected[k]} << 24 | expected[k + 1] << 16 |
                                                 expected[k + 2] << 8 | expected[k + 3]) +
                                                loaded.section_load_addresses[reloc.target_section] -
                                                code.sections[reloc.target_section].ram_addr;
                    for (int b = 0; b < 4; ++b) {
                        expected[k + b] = static_cast<std::uint8_t>(moved >> (24 - 8 * b));
                    }
                }
            }
            for (std::uint32_t k = 0; k < section.size; ++k) {
                ASSERT_EQ(tolvak::read_u8(rdram, cur + k), expected[k])
                    << loaded.manifest.mod_id << " section " << s << " byte " << k;
            }
            for (std::uint32_t k = 0; k < section.bss_size; ++k) {
                ASSERT_EQ(tolvak::read_u8(rdram, cur + section.size + k), 0)
                    << loaded.manifest.mod_id << " zero-filled byte " << k;
            }
            cur = ((cur + section.size + section.bss_size + 15) & ~15u) + 0x400;
        }
    }
    EXPECT_EQ(ram_used, cur - 0x81000000u);
    EXPECT_EQ(tolvak::read_u32(rdram, address_of("a", "counter_ptr")), address_of("a", "counter"))
        << "the data pointer follows its section";

    // a on its own: a jump table, recursion, its data.
    const std::int32_t switch_results[] = {48, 110, 10, 5, 50, -11, 0};
    for (std::int32_t x = 0; x < 7; ++x) {
        EXPECT_EQ(call("a", "a_switch", x, 10), switch_results[x]) << "case " << x;
    }
    EXPECT_EQ(call("a", "a_fib", 15), 610);
    EXPECT_EQ(call("a", "a_data", 3), 8);
    EXPECT_EQ(tolvak::read_u32(rdram, address_of("a", "counter")), 8u);
    EXPECT_EQ(tolvak::read_u32(rdram, address_of("a", "a_buffer") + 12), 8u);

    // Bound to the game, the other mod and the events.
    EXPECT_EQ(call("a", "a_game", 4), 9) << "the game's function doubles";
    EXPECT_EQ(call("b", "b_use", 4), 13) << "b imports a's a_scale";
    EXPECT_EQ(call("b", "b_pass", 0), 42) << "a_sum reads b's b_pair at its loaded address";
    EXPECT_EQ(call("a", "a_raise", 7), 8);
    EXPECT_EQ(tolvak::read_u32(rdram, address_of("b", "b_seen")), 7u) << "b's callback saw a's argument";
    EXPECT_EQ(tolvak::read_u32(rdram, address_of("b", "b_calls")), 1u);
    tolvak_context ctx{};
    ctx.r4 = 5;
    game_add_one(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 15u) << "the game function runs a_add_ten";

    context.unload_mods();
    game_add_one(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 6u) << "unloading restores the game function";
}

INSTANTIATE_TEST_SUITE_P(Forms, MipsMods, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Live" : "Offline"; });

} // namespace
