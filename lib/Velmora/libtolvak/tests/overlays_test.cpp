/*
 * Exercises the table that maps guest addresses to host functions as ROM sections are loaded,
 * moved, replaced, saved and restored. The fixture builds a small section table, registers it and
 * initialises the runtime, so a test starts from an empty function map and then loads what it
 * needs by ROM range. Lookups are judged by calling the function found: it leaves its number in
 * last_called, which call() returns. The overlay functions work on shared state, so the steps
 * within a test depend on their order. Lookups that must fail end the process, and therefore run
 * in GoogleTest's death-test child, leaving the test's own map as it was.
 */
#include "libtolvak/overlays.hpp"

#include "tolvak/memory/guest_memory.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tolvak::overlays::SectionBinding;

// Host functions that record which one ran.
int last_called = 0;
// Each N gives a separate function with its own address, so tests can compare pointers as well as
// the recorded number. Numbers start at 1 because 0 means that nothing ran.
template <int N>
void fn(std::uint8_t*, tolvak_context*) {
    last_called = N;
}

// Looks the address up and runs the result. Clearing last_called first keeps a number left by an
// earlier call from passing as this one's. The null arguments are harmless because fn ignores both
// parameters.
int call(std::int32_t vram) {
    last_called = 0;
    get_function(vram)(nullptr, nullptr);
    return last_called;
}

// Lookups take signed addresses, so anything from 0x80000000 up is negative here; the cast keeps
// the 32 bits unchanged.
constexpr std::int32_t addr(std::uint32_t a) { return static_cast<std::int32_t>(a); }

// A miniature game: a boot section, base code and two overlays linked for the
// same slot, listed out of ROM order as a module may list them.
struct MiniGame {
    std::array<FuncEntry, 1> entry_funcs{{{fn<1>, 0x0, 0x20}}};
    // The second value of an entry is its offset from the start of the section: fn<3> at 0x40 in a
    // section linked at 0x80000420 is found at 0x80000460.
    std::array<FuncEntry, 2> main_funcs{{{fn<2>, 0x0, 0x40}, {fn<3>, 0x40, 0x40}}};
    std::array<FuncEntry, 2> ovl_a_funcs{{{fn<10>, 0x0, 0x80}, {fn<11>, 0x80, 0x80}}};
    // The only function starts at 0x10, not at the section start, so tests look for it at the load
    // address plus 0x10.
    std::array<FuncEntry, 1> ovl_b_funcs{{{fn<20>, 0x10, 0x40}}};
    std::array<RelocEntry, 1> main_relocs{{{0x8, 0x40, 3, R_MIPS_HI16}}};
    // The last value of a row is the section's slot in section_addresses, which is separate from
    // its position after sorting. Overlay A sorts to position 2 but owns slot 3, and overlay B
    // sorts to position 3 but owns slot 2.
    std::array<SectionTableEntry, 4> sections{{
        {0x3000, 0x80200000, 0x100, ovl_a_funcs.data(), 2, nullptr, 0, 3},
        {0x1000, 0x80000400, 0x20, entry_funcs.data(), 1, nullptr, 0, 0},
        {0x3100, 0x80200000, 0x80, ovl_b_funcs.data(), 1, nullptr, 0, 2},
        {0x1020, 0x80000420, 0x80, main_funcs.data(), 2, main_relocs.data(), 1, 1},
    }};
    // Maps an overlay number to a position in the ROM-sorted table: overlay 0 is position 2 (A)
    // and overlay 1 is position 3 (B).
    std::array<int, 2> overlay_table{{2, 3}};

    // Registration has to come before init_overlays, which sorts the registered array in place.
    // The rows point into the neighbouring arrays of this object, so the object must stay alive
    // and in place while the runtime uses them.
    MiniGame() {
        tolvak::overlays::register_overlays({sections.data(), sections.size(), sections.size()},
                                            {overlay_table.data(), overlay_table.size()});
        tolvak::overlays::init_overlays();
    }
};

class Overlays : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the constructor registers the table
    // again and nothing loaded by an earlier test remains.
    MiniGame game;
};

TEST_F(Overlays, InitSortsByRomAndLinksEverySectionAddress) {
    // The table lists A first, yet its ROM address 0x3000 must end up at position 2, and the ROM
    // map must give the sorted position.
    const std::uint32_t roms[] = {0x1000, 0x1020, 0x3000, 0x3100};
    for (std::size_t i = 0; i < 4; i++) {
        EXPECT_EQ(game.sections[i].rom_addr, roms[i]);
        EXPECT_EQ(tolvak::overlays::get_vrom_to_section_map().at(roms[i]), i);
    }
    // Before any load, a slot holds the link address of its section. Slots 2 and 3 agree because
    // both overlays are linked for 0x80200000.
    const std::int32_t linked[] = {addr(0x80000400), addr(0x80000420), addr(0x80200000), addr(0x80200000)};
    for (std::size_t index = 0; index < 4; index++) {
        EXPECT_EQ(section_addresses[index], linked[index]) << "slot " << index;
    }
}

TEST_F(Overlays, BootLoadMapsSectionsWhollyInsideTheRange) {
    // A size of 0 contains no whole section, so nothing is mapped.
    load_overlays(0x1000, addr(0x80000400), 0x0);
    EXPECT_DEATH(get_function(addr(0x80000400)), "Failed to find function at 0x80000400");
    // The range ends in the middle of the base code: only the boot section.
    load_overlays(0x1000, addr(0x80000400), 0x60);
    // The range covers ROM 0x1000 to 0x1060. The boot section ends at 0x1020 and fits, while the
    // base code runs from 0x1020 to 0x10A0 and is left out entirely, including its functions that
    // start within the range.
    EXPECT_EQ(call(addr(0x80000400)), 1);
    EXPECT_DEATH(get_function(addr(0x80000460)), "Failed to find function at 0x80000460\n");
}

TEST_F(Overlays, OverlaySlotLoadsUnloadsAndReloads) {
    // 0xA0 is 0x20 for the boot section plus 0x80 for the base code, so both fit exactly. A
    // section lands at the RAM start plus its distance in ROM: 0x80000400 + 0x20 = 0x80000420.
    load_overlays(0x1000, addr(0x80000400), 0xA0);
    EXPECT_EQ(call(addr(0x80000420)), 2);
    EXPECT_EQ(call(addr(0x80000460)), 3);

    // The game copies overlay A into a slot other than its link address.
    load_overlays(0x3000, addr(0x80300000), 0x100);
    EXPECT_EQ(call(addr(0x80300000)), 10);
    EXPECT_EQ(call(addr(0x80300080)), 11);
    EXPECT_EQ(call(addr(0x80000420)), 2);
    // Loading also updates the slot of the section, which for A is 3, and the old link address
    // stops being a valid target.
    EXPECT_EQ(section_addresses[3], addr(0x80300000));
    EXPECT_DEATH(get_function(addr(0x80200000)), "Failed to find function at 0x80200000");

    // Then overlay B into the same slot.
    unload_overlays(0x80300000u, 0x100);
    // Unloading puts the link address back into the slot.
    EXPECT_EQ(section_addresses[3], addr(0x80200000));
    load_overlays(0x3100, addr(0x80300000), 0x80);
    EXPECT_EQ(call(addr(0x80300010)), 20);
    // This was the address of A's second function. It must be gone, although B is shorter and does
    // not reach it.
    EXPECT_DEATH(get_function(addr(0x80300080)), "Failed to find function");

    // And A again.
    unload_overlays(0x80300000u, 0x100);
    load_overlays(0x3000, addr(0x80300000), 0x100);
    EXPECT_EQ(call(addr(0x80300080)), 11);
    EXPECT_EQ(call(addr(0x80000420)), 2);

    // Unloading an empty range, or a size of 0, changes nothing.
    unload_overlays(0x80400000u, 0x1000);
    unload_overlays(0x80300000u, 0);
    EXPECT_EQ(call(addr(0x80300000)), 10);
}

// Word addresses inside the RDRAM are answered from a direct table, all others
// from the hash map; after every kind of change both must give what the map
// holds. 0 expects no function: the process ends.
TEST_F(Overlays, LookupsFollowEveryChangeOfTheMap) {
    // One lookup and the number of the function it must find.
    struct Probe {
        std::uint32_t address;
        int expected;
    };
    // A change to the map and the lookups that must hold right after it.
    struct Step {
        const char* label;
        std::function<void()> change;
        std::vector<Probe> probes;
    };
    // The steps build on each other and cannot be reordered. In the first one, 0xA0000400 and
    // 0x00000400 differ from a mapped address only in their top bits, and must not be taken for
    // it. In the fifth, B is loaded at 0x80310070, so its function at offset 0x10 lands on
    // 0x80310080, exactly where A's second function was, while A's first one at 0x80310000
    // survives.
    const Step steps[] = {
        {"boot load",
         [] { load_overlays(0x1000, addr(0x80000400), 0xA0); },
         {{0x80000400, 1}, {0x80000420, 2}, {0x80000460, 3}, {0xA0000400, 0}, {0x00000400, 0}}},
        {"overlay loaded away from its link address",
         [] { load_overlays(0x3000, addr(0x80300000), 0x100); },
         {{0x80300000, 10}, {0x80300080, 11}, {0x80200000, 0}}},
        {"unloaded", [] { unload_overlays(0x80300000u, 0x100); }, {{0x80300000, 0}, {0x80300080, 0}, {0x80000420, 2}}},
        {"reloaded at another address",
         [] { load_overlays(0x3000, addr(0x80310000), 0x100); },
         {{0x80310080, 11}, {0x80300080, 0}}},
        {"another section loaded over it replaces its functions",
         [] { load_overlays(0x3100, addr(0x80310070), 0x80); },
         {{0x80310080, 20}, {0x80310000, 10}}},
        {"functions added by mod code, inside and outside the RDRAM",
         [] {
             tolvak::overlays::add_loaded_function(addr(0x80000420), fn<30>); // replaces a loaded one
             tolvak::overlays::add_loaded_function(addr(0x807FFFFC), fn<31>); // the last RDRAM word
             tolvak::overlays::add_loaded_function(addr(0x80800000), fn<32>); // just past the RDRAM
             tolvak::overlays::add_loaded_function(addr(0x81000000), fn<33>);
             // The neighbour at 0x80000400 must still give fn<1>, so an unaligned address may not
             // be rounded down to its word.
             tolvak::overlays::add_loaded_function(addr(0x80000402), fn<34>); // not on a word
             tolvak::overlays::add_loaded_function(addr(0x7FFFFFFC), fn<35>); // just below the RDRAM
         },
         {{0x80000420, 30},
          {0x807FFFFC, 31},
          {0x80800000, 32},
          {0x81000000, 33},
          {0x80000402, 34},
          {0x80000400, 1},
          {0x80000404, 0},
          {0x7FFFFFFC, 35},
          {0x807FFFF8, 0},
          {0x80800004, 0}}},
        {"a reset empties the map",
         [] { tolvak::overlays::init_overlays(); },
         {{0x80000400, 0}, {0x80000420, 0}, {0x80310000, 0}, {0x807FFFFC, 0}, {0x81000000, 0}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.change();
        for (const Probe& probe : step.probes) {
            SCOPED_TRACE(::testing::Message() << std::hex << "0x" << probe.address);
            if (probe.expected == 0) {
                // The text takes 38 characters and the terminator, so it fits in 48 bytes.
                char message[48];
                std::snprintf(message, sizeof message, "Failed to find function at 0x%08X\n", probe.address);
                // EXPECT_EXIT demands a regular exit with code 1, where EXPECT_DEATH would also
                // accept a crash. The message names the address, so a wrong address in the report
                // fails too.
                EXPECT_EXIT(get_function(addr(probe.address)), ::testing::ExitedWithCode(1), message);
            } else {
                EXPECT_EQ(call(addr(probe.address)), probe.expected);
            }
        }
    }
}

TEST_F(Overlays, ANullFunctionAddedByModCodeIsFoundAsNull) {
    // One address inside the RDRAM and one beyond it, so both lookup paths are covered. A stored
    // null has to differ from an absent entry, which would end the process. The result is only
    // compared, since call() would jump through it.
    for (const std::uint32_t address : {0x80000400u, 0x81000000u}) {
        tolvak::overlays::add_loaded_function(addr(address), nullptr);
        EXPECT_EQ(get_function(addr(address)), nullptr);
    }
}

TEST_F(Overlays, CuttingALoadedSectionInTwoEndsTheProcess) {
    load_overlays(0x3000, addr(0x80300000), 0x100);
    // A occupies 0x80300000 to 0x80300100, and the range to unload starts in its middle.
    EXPECT_EXIT(unload_overlays(0x80300080u, 0x100), ::testing::ExitedWithCode(1),
                "Cannot partially unload section\n  rom: 0x00003000 size: 0x00000100 loaded_addr: 0x80300000\n"
                "  unloaded_ram: 0x80300080 unloaded_size : 0x00000100\n");
}

TEST_F(Overlays, OverlaysByNumber) {
    load_overlay_by_id(1, 0x80300000u); // overlay 1 is section position 3: B
    EXPECT_EQ(call(addr(0x80300010)), 20);
    unload_overlay_by_id(1);
    EXPECT_DEATH(get_function(addr(0x80300010)), "Failed to find function");
}

TEST_F(Overlays, LookupsOnTheSectionTable) {
    EXPECT_EQ(tolvak::overlays::get_section_ram_addr(1), 0x80000420u);
    EXPECT_EQ(tolvak::overlays::get_section_relocs(1).size(), 1u);
    EXPECT_TRUE(tolvak::overlays::get_section_relocs(9).empty());
    FuncEntry entry{};
    // An offset matches only where a function starts: 0x40 is fn<3>, 0x20 lies inside fn<2>, and
    // 0x80 is the end of the section. Section 4 is one past the last position.
    EXPECT_TRUE(tolvak::overlays::get_func_entry_by_section_index_function_offset(1, 0x40, entry));
    EXPECT_EQ(entry.func, fn<3>);
    EXPECT_FALSE(tolvak::overlays::get_func_entry_by_section_index_function_offset(1, 0x20, entry));
    EXPECT_FALSE(tolvak::overlays::get_func_entry_by_section_index_function_offset(1, 0x80, entry));
    EXPECT_FALSE(tolvak::overlays::get_func_entry_by_section_index_function_offset(4, 0, entry));
    EXPECT_EQ(tolvak::overlays::get_func_by_section_index_function_offset(0xFFFE, 0), nullptr);
    // The address is the linked one, wherever the section is loaded: 0x80200010 less the link
    // address 0x80200000 gives offset 0x10. The next lookup fails because no section starts at ROM
    // 0x3200.
    EXPECT_EQ(tolvak::overlays::get_func_by_section_rom_function_vram(0x3100, 0x80200010), fn<20>);
    EXPECT_EQ(tolvak::overlays::get_func_by_section_rom_function_vram(0x3200, 0x80200010), nullptr);
    // The fixture registers no patches or events, so these lookups must report nothing through
    // their own empty values.
    EXPECT_EQ(tolvak::overlays::get_patch_section_ram_addr(0), 0xFFFFFFFFu);
    EXPECT_EQ(tolvak::overlays::get_patch_function_entry(0, 0), nullptr);
    EXPECT_TRUE(tolvak::overlays::get_patch_binary().empty());
    EXPECT_TRUE(tolvak::overlays::get_base_patched_funcs().empty());
    EXPECT_EQ(tolvak::overlays::get_base_event_index("any"), static_cast<std::size_t>(-1));
    EXPECT_EQ(tolvak::overlays::num_base_events(), 0u);
    EXPECT_TRUE(tolvak::overlays::is_manual_patch_symbol(0x8F000000u));
    EXPECT_FALSE(tolvak::overlays::is_manual_patch_symbol(0x90000000u));
}

TEST_F(Overlays, FirstRegistrationOfAnExportWins) {
    tolvak::overlays::register_base_export("overlay_test_export", fn<1>);
    tolvak::overlays::register_base_export("overlay_test_export", fn<2>);
    EXPECT_EQ(tolvak::overlays::get_base_export("overlay_test_export"), fn<1>);
    // Names are compared with their case.
    EXPECT_EQ(tolvak::overlays::get_base_export("Overlay_test_export"), nullptr);
}

TEST_F(Overlays, CapturedStateRebuildsTheLiveDispatch) {
    load_overlays(0x1000, addr(0x80000400), 0xA0);
    load_overlays(0x3000, addr(0x80300000), 0x100);
    // Boot section, base code and overlay A are loaded, hence three bindings.
    const std::vector<SectionBinding> bindings = tolvak::overlays::capture_state(tolvak::rdram_size);
    ASSERT_EQ(bindings.size(), 3u);
    EXPECT_EQ(bindings[2].rom_addr, 0x3000u);
    EXPECT_EQ(bindings[2].ram_addr, 0x80300000u);
    EXPECT_EQ(bindings[2].size, 0x100u);

    // Another layout, then the captured one restored.
    unload_overlays(0x80300000u, 0x100);
    load_overlays(0x3100, addr(0x80300000), 0x80);
    // Preparing checks the bindings and builds the new state apart from the live one; only
    // commit() makes it visible.
    tolvak::overlays::PreparedState prepared = tolvak::overlays::prepare_state(bindings, tolvak::rdram_size);
    EXPECT_EQ(call(addr(0x80300010)), 20); // nothing visible before the commit
    prepared.commit();
    EXPECT_EQ(call(addr(0x80300080)), 11);
    EXPECT_EQ(call(addr(0x80000420)), 2);
    EXPECT_EQ(section_addresses[3], addr(0x80300000));
    // B was loaded when the state was restored, so its slot must return to the link address as if
    // it had been unloaded.
    EXPECT_EQ(section_addresses[2], addr(0x80200000));
    EXPECT_DEATH(get_function(addr(0x80300010)), "Failed to find function");
    EXPECT_EQ(tolvak::overlays::capture_state(tolvak::rdram_size).size(), 3u);

    // Functions added by mod code cannot be described by bindings.
    tolvak::overlays::add_loaded_function(addr(0x80500000), fn<1>);
    EXPECT_THROW(tolvak::overlays::capture_state(tolvak::rdram_size), std::runtime_error);
}

TEST_F(Overlays, PreparingRefusesInconsistentBindings) {
    struct Case {
        const char* label;
        std::vector<SectionBinding> bindings;
        std::uint32_t rdram_size;
        const char* message;
    };
    // Most cases start from the valid binding of A, ROM 0x3000 with size 0x100, and break one
    // rule. Five bindings exceed the four sections, and the expected message shows that the count
    // is checked before duplicates. Past RDRAM, 0x807FFF80 + 0x100 gives 0x80800080, beyond the
    // end at 0x80800000. In the overlap, A ends at 0x80300100 but B starts at 0x803000C0.
    const Case cases[] = {
        {"no RDRAM", {}, 0, "Save-state overlay inventory is invalid or runtime not initialized"},
        {"more bindings than sections", std::vector<SectionBinding>(5, {0x3000, 0x80300000, 0x100}), tolvak::rdram_size,
         "Save-state overlay inventory is invalid or runtime not initialized"},
        {"unknown ROM",
         {{0x5000, 0x80300000, 0x100}},
         tolvak::rdram_size,
         "Save state names an unknown compiled overlay"},
        {"one section twice",
         {{0x3000, 0x80300000, 0x100}, {0x3000, 0x80400000, 0x100}},
         tolvak::rdram_size,
         "Save-state overlay extent or identity is incompatible"},
        {"wrong size",
         {{0x3000, 0x80300000, 0x80}},
         tolvak::rdram_size,
         "Save-state overlay extent or identity is incompatible"},
        {"unaligned",
         {{0x3000, 0x80300002, 0x100}},
         tolvak::rdram_size,
         "Save-state overlay extent or identity is incompatible"},
        {"below RDRAM",
         {{0x3000, 0x00300000, 0x100}},
         tolvak::rdram_size,
         "Save-state overlay extent or identity is incompatible"},
        {"past RDRAM",
         {{0x3000, 0x807FFF80, 0x100}},
         tolvak::rdram_size,
         "Save-state overlay extent or identity is incompatible"},
        {"overlapping",
         {{0x3000, 0x80300000, 0x100}, {0x3100, 0x803000C0, 0x80}},
         tolvak::rdram_size,
         "Save state contains overlapping compiled overlays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            tolvak::overlays::prepare_state(c.bindings, c.rdram_size);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

} // namespace
