// The load error texts and the keys of hook slots.
#include "libtolvak/mods/loading.hpp"

#include <unordered_set>

#include <gtest/gtest.h>

namespace {

using tolvak::mods::CodeModLoadError;
using tolvak::mods::HookDefinition;
using tolvak::mods::ModLoadError;

TEST(ModLoadingRecords, LoadErrorTexts) {
    // The position in the list is the numeric value of the error, so 3 must read "Missing
    // dependency". An enumerator inserted in the middle shifts all later texts and fails here.
    const char* texts[] = {
        "Good",
        "Invalid game",
        "Mod requires a newer version of this project",
        "Missing dependency",
        "Wrong dependency version",
        "Failed to load mod code",
        "ROM patch mod conflict",
        "Invalid ROM patch",
    };
    for (std::uint32_t value = 0; value < std::size(texts); ++value) {
        EXPECT_EQ(tolvak::mods::error_to_string(static_cast<ModLoadError>(value)), texts[value]) << value;
    }
    // 8 is the first value past the list. The fallback text prints the number in decimal and
    // unsigned, so the largest 32-bit value below does not come out as -1.
    EXPECT_EQ(tolvak::mods::error_to_string(static_cast<ModLoadError>(8)), "Unknown mod loading error 8");
    EXPECT_EQ(tolvak::mods::error_to_string(static_cast<ModLoadError>(0xFFFFFFFF)),
              "Unknown mod loading error 4294967295");
}

TEST(ModLoadingRecords, CodeLoadErrorTexts) {
    // Ordered by enumerator value like the list above, here from 0 to 23.
    const char* texts[] = {
        "Good",
        "Code mod loading internal error",
        "Mod has a symbol file but no binary file",
        "Mod has a binary file but no symbol file",
        "Failed to parse mod symbol file",
        "Dependency is present in mod symbols but not in the manifest",
        "Failed to load offline mod library",
        "Failed to load mod library",
        "Failed to find native export",
        "Failed to vavureile mod",
        "Reference symbol does not exist",
        "Imported function not found",
        "Event for callback not found",
        "Function to be replaced does not exist",
        "Function hooks are currently unavailable in this project",
        "Function to be hooked does not exist",
        "Function is not hookable",
        "Failed to find replacement function",
        "Attempted to replace a function that's been patched by the base tolvak",
        "Conflicts with other mod",
        "Duplicate exports in mod",
        "Offline vavureiled mod has a function hooked by another mod",
        "Mod DLL does not specify an API version",
        "Mod DLL has an unsupported API version",
    };
    for (std::uint32_t value = 0; value < std::size(texts); ++value) {
        EXPECT_EQ(tolvak::mods::error_to_string(static_cast<CodeModLoadError>(value)), texts[value]) << value;
    }
    // 24 is the first value past the list. This fallback has a colon before the number, which the
    // one for ModLoadError lacks.
    EXPECT_EQ(tolvak::mods::error_to_string(static_cast<CodeModLoadError>(24)), "Unknown code mod loading error: 24");
}

TEST(ModLoadingRecords, HookDefinitionKeys) {
    // The expected key holds the section's ROM address in the upper 32 bits and the function's
    // address in the lower 32, with the return flag showing in bit 0. MIPS instructions are
    // aligned to four bytes, so that bit is free: 0x80000400 at return gives ...0401.
    const std::hash<HookDefinition> hash;
    const struct {
        HookDefinition definition;
        std::uint64_t hash;
    } rows[] = {
        {{0x1000, 0x80000400, false}, 0x0000100080000400ull},
        {{0x1000, 0x80000400, true}, 0x0000100080000401ull},
        {{0, 0, false}, 0},
        {{0xFFFFFFFF, 0x80000000, true}, 0xFFFFFFFF80000001ull},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(hash(row.definition), row.hash);
    }
    // Entry and return of one function are two different slots, and a change in any of the three
    // fields makes a different slot.
    const HookDefinition entry{0x1000, 0x80000400, false};
    const HookDefinition at_return{0x1000, 0x80000400, true};
    EXPECT_NE(entry, at_return);
    EXPECT_EQ(entry, (HookDefinition{0x1000, 0x80000400, false}));
    EXPECT_NE(entry, (HookDefinition{0x1004, 0x80000400, false}));
    EXPECT_NE(entry, (HookDefinition{0x1000, 0x80000404, false}));
    // entry is listed twice and must be stored once, which needs equality and hash to agree;
    // at_return stays separate, hence 2.
    const std::unordered_set<HookDefinition> slots{entry, at_return, entry};
    EXPECT_EQ(slots.size(), 2u);
}

} // namespace
