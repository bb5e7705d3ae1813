// Game functions hooked without being replaced: regenerated from the game's
// MIPS code in the ROM with their hook calls, the native functions redirected
// to the new code and given back their own code when mods unload. The test
// game's functions come from a shared object; its ROM holds the same
// functions in MIPS code (assembled by hand below), so a hooked function
// computes what the native one does. The fixture mod "hooks"
// (fixtures/mips/hooks.c) notes what each hook sees in its log.
#include <N64Tolvak/context.hpp>

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/mods/dispatch.hpp"
#include "libtolvak/mods/regeneration.hpp"
#include "libtolvak/pi.hpp"
#include "mips_mod_fixture.hpp"

namespace {

using namespace mod_test;
using mods::CodeModLoadError;
using mods::HookDefinition;
using mods::ModLoadError;

constexpr std::uint32_t section_ram = 0x80000400;
constexpr std::uint32_t add_one_vram = 0x80000440;
constexpr std::uint32_t double_vram = 0x80000460;
constexpr std::uint32_t call_double_vram = 0x80000480;
constexpr std::uint32_t tail_double_vram = 0x800004A0;
constexpr std::uint32_t empty_vram = 0x800004C0;

// The game's code section in the ROM, from its start: each function as the
// VR4300 runs it.
std::vector<std::uint8_t> game_rom() {
    struct Code {
        std::uint32_t vram;
        std::vector<std::uint32_t> words;
    };
    const Code code[] = {
        // add_one: v0 = a0 + 1
        {add_one_vram, {0x03E00008 /* jr ra */, 0x24820001 /* addiu v0, a0, 1 */}},
        // double: v0 = a0 << 1
        {double_vram, {0x03E00008 /* jr ra */, 0x00041040 /* sll v0, a0, 1 */}},
        // call_double: v0 = double(a0 + 3) + 1, through jal (relocated)
        {call_double_vram,
         {0x27BDFFE8 /* addiu sp, sp, -24 */, 0xAFBF0014 /* sw ra, 20(sp) */, 0x0C000118 /* jal double */,
          0x24840003 /* addiu a0, a0, 3 */, 0x8FBF0014 /* lw ra, 20(sp) */, 0x24420001 /* addiu v0, v0, 1 */,
          0x03E00008 /* jr ra */, 0x27BD0018 /* addiu sp, sp, 24 */}},
        // tail_double: double(a0 + 5), a jump no relocation describes
        {tail_double_vram, {0x08000118 /* j double */, 0x24840005 /* addiu a0, a0, 5 */}},
    };
    std::vector<std::uint8_t> rom(game_section_rom + 0x100, 0);
    for (const Code& function : code) {
        std::uint32_t at = game_section_rom + function.vram - section_ram;
        for (const std::uint32_t word : function.words) {
            for (int b = 0; b < 4; ++b) {
                rom[at++] = static_cast<std::uint8_t>(word >> (24 - 8 * b));
            }
        }
    }
    return rom;
}

// The oracle: unicorn (MIPS32, big-endian) runs the same MIPS code from its
// own memory, whose physical address 0 is KSEG0's 0x80000000.
class Unicorn {
public:
    static constexpr std::uint32_t return_address = 0x80000010; // nops: the run stops there

    Unicorn() {
        if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc_) != UC_ERR_OK ||
            uc_mem_map(uc_, 0, 8u << 20, UC_PROT_ALL) != UC_ERR_OK) {
            throw std::runtime_error("unicorn setup failed");
        }
    }
    ~Unicorn() { uc_close(uc_); }
    Unicorn(const Unicorn&) = delete;
    Unicorn& operator=(const Unicorn&) = delete;

    void write(std::uint32_t vram, std::span<const std::uint8_t> bytes) {
        uc_mem_write(uc_, vram - 0x80000000u, bytes.data(), bytes.size());
    }
    std::uint32_t read_word(std::uint32_t vram) {
        std::uint8_t bytes[4] = {};
        uc_mem_read(uc_, vram - 0x80000000u, bytes, sizeof bytes);
        return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
    }
    // Runs the function at vram on two arguments with a stack: its v0.
    std::uint32_t call(std::uint32_t vram, std::uint32_t a0, std::uint32_t a1 = 0) {
        std::uint32_t sp = stack_top;
        std::uint32_t ra = return_address;
        uc_reg_write(uc_, UC_MIPS_REG_SP, &sp);
        uc_reg_write(uc_, UC_MIPS_REG_RA, &ra);
        uc_reg_write(uc_, UC_MIPS_REG_A0, &a0);
        uc_reg_write(uc_, UC_MIPS_REG_A1, &a1);
        EXPECT_EQ(uc_emu_start(uc_, vram, return_address, 0, 0), UC_ERR_OK);
        std::uint32_t v0 = 0;
        uc_reg_read(uc_, UC_MIPS_REG_V0, &v0);
        return v0;
    }

private:
    uc_engine* uc_ = nullptr;
};

using Bytes16 = std::array<std::uint8_t, 16>;

Bytes16 first_bytes(tolvak_func_t func) {
    Bytes16 bytes;
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(func), bytes.size());
    return bytes;
}

// The test game with five functions in one relocatable section: the jal of
// call_double is relocated; one relocation lies before the functions and
// one after them.
class Regeneration : public MipsMods {
protected:
    void SetUp() override {
        MipsMods::SetUp();
        const auto native = [&](const char* name) {
            return reinterpret_cast<tolvak_func_t>(::dlsym(game_library, name));
        };
        natives = {game_add_one, game_double, native("game_call_double"), native("game_tail_double")};
        for (std::size_t i = 0; i < natives.size(); ++i) {
            ASSERT_NE(natives[i], nullptr);
            game_funcs[i] = {natives[i], 0x40 + 0x20 * static_cast<std::uint32_t>(i), i == 2 ? 0x20u : 0x8u};
            saved[i] = first_bytes(natives[i]);
        }
        game_funcs[4] = {natives[0], empty_vram - section_ram, 0};
        relocs[0] = {0x10, 0x20, 0, R_MIPS_32};
        relocs[1] = {call_double_vram + 8 - section_ram, double_vram - section_ram, 0, R_MIPS_26};
        relocs[2] = {0xF0, 0x20, 0, R_MIPS_32};
        game_sections[0] = {game_section_rom, section_ram, 0x100, game_funcs, 5, relocs, 3, 0};
        tolvak::overlays::register_overlays({game_sections, 1, 1}, {overlay_table, 1});
        tolvak::overlays::init_overlays();
        load_overlays(game_section_rom, static_cast<std::int32_t>(section_ram), 0x100);
        tolvak::set_rom_contents(game_rom());
        mods::register_hook_exports();
    }

    // A native game function run on one argument with a stack: its result.
    std::uint32_t run(tolvak_func_t func, std::uint32_t a0) {
        tolvak_context ctx{};
        ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(stack_top));
        ctx.r4 = a0;
        func(rdram, &ctx);
        EXPECT_EQ(ctx.r29, static_cast<gpr>(static_cast<std::int32_t>(stack_top)));
        return static_cast<std::uint32_t>(ctx.r2);
    }

    // What the hooks mod noted, in order.
    std::vector<std::uint32_t> hook_log() {
        const std::uint32_t count = tolvak::read_u32(rdram, address_of("hooks", "hooks_count"));
        std::vector<std::uint32_t> log;
        for (std::uint32_t i = 0; i < count && i < 16; ++i) {
            log.push_back(tolvak::read_u32(rdram, address_of("hooks", "hooks_log") + 4 * i));
        }
        return log;
    }

    void expect_native_code() {
        for (std::size_t i = 0; i < natives.size(); ++i) {
            EXPECT_EQ(first_bytes(natives[i]), saved[i]) << "native function " << i;
        }
        EXPECT_EQ(run(natives[0], 5), 6u);
        EXPECT_EQ(run(natives[1], 5), 10u);
        EXPECT_EQ(run(natives[2], 4), 15u);
        EXPECT_EQ(run(natives[3], 2), 14u);
    }

    // A live mod whose one function (jr ra) hooks the given function.
    void add_hooking_mod(const std::string& id, std::uint32_t section_rom, std::uint32_t vram) {
        ModCode code;
        code.section(0x80400000, {0x03, 0xE0, 0x00, 0x08, 0, 0, 0, 0});
        code.function(0, 0);
        code.context.hooks.push_back({0, section_rom, vram, 0});
        add_offline_mod(manifest_for(id), code, "live");
    }

    std::array<tolvak_func_t, 4> natives{};
    std::array<Bytes16, 4> saved{};
    FuncEntry game_funcs[5]{};
    RelocEntry relocs[3]{};
    SectionTableEntry game_sections[1]{};
};

TEST_P(Regeneration, HookedGameFunctionsRunTheirHooks) {
    add_mips_mod(manifest_for("hooks"));
    scan();
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].mod_id << ": " << errors[0].error_param;

    // Four hooked functions, each redirected once.
    ASSERT_EQ(context.regenerated_funcs.size(), 4u);
    for (std::size_t i = 0; i < natives.size(); ++i) {
        EXPECT_EQ(context.regenerated_funcs[i].first, natives[i]);
        EXPECT_EQ(context.regenerated_funcs[i].second.replaced_bytes, saved[i]);
        EXPECT_NE(first_bytes(natives[i]), saved[i]);
    }

    // The native entries, as the game calls them: each function computes
    // what its MIPS code does, and its hooks see its argument and result.
    EXPECT_EQ(run(natives[0], 5), 6u);
    EXPECT_EQ(run(natives[2], 4), 15u) << "the relocated jal reaches double, whose hook runs";
    EXPECT_EQ(run(natives[3], 2), 14u) << "the jump reaches double through the lookup";
    EXPECT_EQ(call("hooks", "hooks_tail", 6), 14) << "the mod's own jump into the game";
    EXPECT_EQ(hook_log(), (std::vector<std::uint32_t>{
                              0xA0000005, 0xB0000006, // add_one: entry (argument), return (result)
                              0xD0000007, 0xC000000F, // call_double: double's entry, its own return
                              0xE0000002, 0xD0000007, // tail_double: its entry, double's entry
                              0xD0000007,             // hooks_tail: double's entry
                          }));

    // The ROM's code run by unicorn gives the same results. (Its stack is no
    // witness here: the hooks run on the same stack as the function.)
    Unicorn vr4300;
    const std::vector<std::uint8_t> rom = game_rom();
    vr4300.write(section_ram, std::span(rom).subspan(game_section_rom));
    for (const std::uint32_t x : {0u, 1u, 0x7FFFu, 0xFFFFFFF0u}) {
        for (std::size_t i = 0; i < natives.size(); ++i) {
            const std::uint32_t expected = vr4300.call(section_ram + 0x40 + 0x20 * static_cast<std::uint32_t>(i), x);
            EXPECT_EQ(run(natives[i], x), expected) << "function " << i << " on " << x;
        }
    }

    context.unload_mods();
    EXPECT_TRUE(context.regenerated_funcs.empty());
    EXPECT_EQ(context.regenerated_code_handle, nullptr);
    expect_native_code();
}

// A mod's own functions, in either form, against its MIPS code run by
// unicorn at the address it was linked at.
TEST_P(Regeneration, ModFunctionsAgreeWithTheirMipsCode) {
    add_mips_mod(manifest_for("a"));
    scan();
    ASSERT_TRUE(load().empty());
    const std::vector<char> binary = read_bytes(mips_mod_dir / "a" / "mod_binary.bin");
    Unicorn vr4300;
    vr4300.write(0x80400000, std::span(reinterpret_cast<const std::uint8_t*>(binary.data()), binary.size()));
    const nlohmann::json functions = symbols("a").at("symbols");
    const auto linked = [&](const char* name) {
        return 0x80400000u + functions.at(name).at("offset").get<std::uint32_t>();
    };
    for (std::int32_t n = 0; n <= 16; ++n) {
        EXPECT_EQ(call("a", "a_fib", n), static_cast<std::int32_t>(vr4300.call(linked("a_fib"), n))) << n;
    }
    for (std::int32_t x = -1; x <= 7; ++x) {
        for (const std::int32_t y : {0, 10, -77, 0x12345}) {
            EXPECT_EQ(call("a", "a_switch", x, y),
                      static_cast<std::int32_t>(vr4300.call(linked("a_switch"), x, static_cast<std::uint32_t>(y))))
                << x << ", " << y;
        }
    }
}

TEST_P(Regeneration, HooksOnAModsReplacementRunInTheReplacement) {
    add_mips_mod(manifest_for("a"));
    add_mips_mod(manifest_for("hooks"));
    scan();
    const auto errors = load();
    if (!live()) {
        // An offline replacement cannot take the hooks of another mod.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].mod_id, "a");
        EXPECT_EQ(errors[0].error, ModLoadError::FailedToLoadCode);
        EXPECT_EQ(errors[0].error_param, "Offline vavureiled mod has a function hooked by another mod");
        expect_native_code();
        return;
    }
    ASSERT_TRUE(errors.empty()) << errors[0].mod_id << ": " << errors[0].error_param;
    // a's a_add_ten replaces add_one and carries its hooks; the rest is
    // regenerated.
    ASSERT_EQ(context.regenerated_funcs.size(), 3u);
    EXPECT_EQ(context.regenerated_funcs[0].first, natives[1]);
    EXPECT_EQ(run(natives[0], 5), 15u);
    EXPECT_EQ(hook_log(), (std::vector<std::uint32_t>{0xA0000005, 0xB000000F}));
    context.unload_mods();
    expect_native_code();
}

TEST_P(Regeneration, EveryRedirectionIsUndoneBeforeItsCodeGoes) {
    add_mips_mod(manifest_for("hooks"));
    scan();
    ASSERT_TRUE(load().empty());
    EXPECT_EQ(run(natives[1], 1), 2u);
    context.unload_mods();
    expect_native_code();

    // A load that fails, with the hooks mod among the mods: nothing stays
    // redirected.
    context.close_mods();
    add_hooking_mod("broken", game_section_rom, empty_vram);
    scan();
    const auto failed = load();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].error_param, "Function is not hookable:section: 0x1000 func: 0x800004c0");
    EXPECT_TRUE(context.regenerated_funcs.empty());
    expect_native_code();

    // A second load that regenerates less than the first: the functions only
    // the first hooked run their own code again.
    context.close_mods();
    add_hooking_mod("one", game_section_rom, add_one_vram);
    scan();
    context.enable_mod("broken", false, false);
    context.enable_mod("hooks", false, false);
    ASSERT_TRUE(load().empty());
    ASSERT_EQ(context.regenerated_funcs.size(), 1u);
    EXPECT_EQ(context.regenerated_funcs[0].second.replaced_bytes, saved[0]);
    EXPECT_EQ(run(natives[0], 5), 6u);
    for (std::size_t i = 1; i < natives.size(); ++i) {
        EXPECT_EQ(first_bytes(natives[i]), saved[i]) << "native function " << i;
    }
    EXPECT_EQ(run(natives[1], 5), 10u);
    context.unload_mods();
    expect_native_code();
}

INSTANTIATE_TEST_SUITE_P(Forms, Regeneration, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Live" : "Offline"; });

TEST_F(ModLoading, HooksThatCannotBeRegenerated) {
    tolvak::set_rom_contents(game_rom());
    struct Case {
        const char* name;
        std::uint32_t section_rom;
        std::uint32_t vram;
        std::string detail;
    };
    const Case cases[] = {
        {"not the start of a function", game_section_rom, 0x80000444,
         "Function to be hooked does not exist:section: 0x1000 func: 0x80000444"},
        {"no code section at that ROM address", 0x5000, add_one_vram,
         "Function to be hooked does not exist:section: 0x5000 func: 0x80000440"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ModCode code;
        code.section(0x80400000, {0x03, 0xE0, 0x00, 0x08, 0, 0, 0, 0});
        code.function(0, 0);
        code.context.hooks.push_back({0, row.section_rom, row.vram, 0});
        add_offline_mod(manifest_for("bad"), code, "live");
        scan();
        const auto errors = load();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].mod_id, "");
        EXPECT_EQ(errors[0].error, ModLoadError::FailedToLoadCode);
        EXPECT_EQ(errors[0].error_param, row.detail);
        EXPECT_TRUE(context.regenerated_funcs.empty());
        context.close_mods();
        fs::remove(dir / "mods" / "bad.tkm");
    }
}

// The list by itself, on a table of two sections whose functions are never
// run: sections in the order met, each function once with both its slots,
// relocations in order and only those inside listed functions.
TEST(RegenerationList, SectionsFunctionsRelocationsAndSlots) {
    FuncEntry first_funcs[] = {{nullptr, 0x40, 0x20}, {nullptr, 0x60, 0x10}, {nullptr, 0x70, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        first_funcs[i].func = reinterpret_cast<tolvak_func_t>(0x1000 + i);
    }
    RelocEntry first_relocs[] = {
        {0x10, 0, 0, R_MIPS_32},      {0x44, 0x60, 0, R_MIPS_26}, {0x50, 0x80, 1, R_MIPS_HI16},
        {0x54, 0x80, 1, R_MIPS_LO16}, {0x64, 0x8, 0, R_MIPS_26},  {0x70, 0, 0, R_MIPS_32},
    };
    FuncEntry second_funcs[] = {{reinterpret_cast<tolvak_func_t>(0x2000), 0x0, 0x8}};
    SectionTableEntry table[] = {
        {0x1000, 0x80000400, 0x100, first_funcs, 3, first_relocs, 6, 0},
        {0x3000, 0x80200000, 0x100, second_funcs, 1, nullptr, 0, 1},
    };
    int overlay_table[] = {1};
    tolvak::overlays::register_overlays({table, 2, 2}, {overlay_table, 1});
    tolvak::overlays::init_overlays();
    const auto& section_map = tolvak::overlays::get_vrom_to_section_map();

    const std::vector<std::pair<HookDefinition, std::size_t>> hooks = {
        {{0x1000, 0x80000440, false}, 3},
        {{0x1000, 0x80000440, true}, 0},
        {{0x1000, 0x80000460, true}, 1},
        {{0x3000, 0x80200000, false}, 2},
    };
    mods::RegeneratedList list;
    ASSERT_TRUE(mods::build_regen_list(hooks, section_map, {}, list).empty());
    ASSERT_EQ(list.sections.size(), 2u);
    EXPECT_EQ(list.sections[0].rom_addr, 0x1000u);
    EXPECT_EQ(list.sections[0].ram_addr, 0x80000400u);
    EXPECT_EQ(list.sections[0].section_index, section_map.at(0x1000));
    EXPECT_EQ(list.sections[0].functions_start, 0u);
    EXPECT_EQ(list.sections[0].relocs_start, 0u);
    EXPECT_TRUE(list.sections[0].relocatable);
    EXPECT_EQ(list.sections[1].rom_addr, 0x3000u);
    EXPECT_EQ(list.sections[1].functions_start, 2u);
    EXPECT_EQ(list.sections[1].relocs_start, 4u);
    EXPECT_FALSE(list.sections[1].relocatable);
    ASSERT_EQ(list.functions.size(), 3u);
    const std::uint32_t offsets[] = {0x40, 0x60, 0x0};
    const std::uint32_t sizes[] = {0x20, 0x10, 0x8};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list.functions[i].offset, offsets[i]);
        EXPECT_EQ(list.functions[i].size, sizes[i]);
    }
    EXPECT_EQ(list.replaced_functions,
              (std::vector<tolvak_func_t>{first_funcs[0].func, first_funcs[1].func, second_funcs[0].func}));
    std::vector<std::uint32_t> reloc_offsets;
    for (const mods::RegeneratedReloc& reloc : list.relocs) {
        reloc_offsets.push_back(reloc.offset);
    }
    EXPECT_EQ(reloc_offsets, (std::vector<std::uint32_t>{0x44, 0x50, 0x54, 0x64}));
    EXPECT_EQ(list.relocs[2].target_section, 1u);
    EXPECT_EQ(list.relocs[2].target_section_offset, 0x80u);
    EXPECT_EQ(list.relocs[2].type, std::uint32_t{R_MIPS_LO16});
    EXPECT_EQ(list.entry_func_hooks, (std::unordered_map<std::size_t, std::size_t>{{0, 3}, {2, 2}}));
    EXPECT_EQ(list.return_func_hooks, (std::unordered_map<std::size_t, std::size_t>{{0, 0}, {1, 1}}));

    // The vavureiler's view: one section per listed section, the functions'
    // words from the image, relocations as references to the game.
    std::vector<std::uint8_t> rom(0x3100, 0);
    for (std::size_t i = 0; i < rom.size(); ++i) {
        rom[i] = static_cast<std::uint8_t>(i * 7);
    }
    const N64Tolvak::Context context = mods::context_from_regenerated_list(list, rom);
    ASSERT_EQ(context.sections.size(), 2u);
    EXPECT_EQ(context.sections[1].name, "patch_section_1");
    EXPECT_EQ(context.sections[0].relocs.size(), 4u);
    EXPECT_EQ(context.sections[0].relocs[0].address, 0x80000444u);
    EXPECT_TRUE(context.sections[0].relocs[0].is_reference);
    ASSERT_EQ(context.functions.size(), 3u);
    EXPECT_EQ(context.functions[2].name, "patch_function_2");
    EXPECT_EQ(context.functions[2].vram, 0x80200000u);
    EXPECT_EQ(context.functions[2].section_index, 1u);
    ASSERT_EQ(context.functions[1].words.size(), 4u);
    EXPECT_EQ(std::memcmp(context.functions[1].words.data(), rom.data() + 0x1060, 16), 0);
    EXPECT_EQ(context.function_indices_by_vram.at(0x80000460), std::vector<std::size_t>{1});

    // The errors stop the list at the first bad hook.
    const struct {
        HookDefinition hook;
        std::string detail;
    } errors[] = {
        {{0x1000, 0x80000444, false}, "Function to be hooked does not exist:section: 0x1000 func: 0x80000444"},
        {{0x1000, 0x80000470, true}, "Function is not hookable:section: 0x1000 func: 0x80000470"},
        {{0x5000, 0x80000440, false}, "Function to be hooked does not exist:section: 0x5000 func: 0x80000440"},
    };
    for (const auto& row : errors) {
        mods::RegeneratedList bad;
        const auto result = mods::build_regen_list({{row.hook, 0}}, section_map, {}, bad);
        ASSERT_EQ(result.size(), 1u) << row.detail;
        EXPECT_EQ(result[0].mod_id, "");
        EXPECT_EQ(result[0].error, ModLoadError::FailedToLoadCode);
        EXPECT_EQ(result[0].error_param, row.detail);
    }
    tolvak::overlays::register_overlays({nullptr, 0, 0}, {nullptr, 0});
}

} // namespace
