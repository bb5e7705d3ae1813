// The host function table and the host record every module receives.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "jorvo/aot/local_aot.hpp"
#include "jorvo_tolvak.h"

namespace {

using jorvo::local_aot::callbacks;

// Checks the host's half of the module interface: the order of the function list, the addresses
// bound in the callbacks table, and the record a module's init receives. The names array is
// expanded from the list macro, and one index is used for both a name and its callbacks row. The
// fixed numbers in the tests are those indexes, so a function added or removed in the middle of
// the list shifts each number after it.
#define JORVO_TEST_NAME(index, ret, name, params, args) #name,
const char* const names[] = {JORVO_HOST_FUNCTIONS(JORVO_TEST_NAME)};
#undef JORVO_TEST_NAME

template <typename Function>
Function* entry(std::size_t index) {
    // The caller supplies the type through decltype of the function it expects, and the cast
    // itself checks nothing. A wrong index therefore shows up as a different address in a
    // comparison, but in a direct call it would run some other function.
    return reinterpret_cast<Function*>(callbacks[index]);
}

TEST(HostFunctionList, MatchesTheInterfaceNames) {
    ASSERT_EQ(std::size(names), JORVO_AOT_HOST_FUNCTION_COUNT);
    // The rows include both sides of the group boundary, 71 and 72, and the last index, 219.
    const struct {
        std::size_t index;
        const char* name;
    } cases[] = {
        {0, "__osDisableInt_tolvak"},
        {5, "__osSpSetPc_tolvak"},
        {6, "__osViSwapContext_tolvak"},
        {7, "cop0_status_read"},
        {10, "get_function"},
        {11, "kmcWritebackDCache"},
        {20, "osCreatePiManager_tolvak"},
        {48, "osPiStartDma_tolvak"},
        {70, "pause_self"},
        {71, "switch_error"},
        {72, "jorvo_adjust_auto_aim_window"},
        {84, "jorvo_begin_display_list_read"},
        {114, "jorvo_finish_display_list_read"},
        {176, "jorvo_register_overlay"},
        {206, "jorvo_texture_conversion_query"},
        {219, "jorvo_world_impact"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(names[c.index], c.name) << c.index;
    }
    // The library services and processor hooks (0-71) and the game hooks
    // (72-219) are each in byte order, and no name repeats.
    for (std::size_t i = 1; i < std::size(names); i++) {
        // Index 72 starts the second group, where the order begins again:
        // "jorvo_adjust_auto_aim_window" sorts before "switch_error" at 71, so that one pair is
        // not compared.
        if (i != 72) {
            EXPECT_LT(std::strcmp(names[i - 1], names[i]), 0) << names[i - 1] << " before " << names[i];
        }
    }
    // Strict order already rules out repeats inside a group; the set also catches a name that
    // stands in both.
    EXPECT_EQ(std::set<std::string>(std::begin(names), std::end(names)).size(), std::size(names));
}

TEST(HostFunctionTable, BindsTheHostFunctionsThatExist) {
    EXPECT_EQ(entry<decltype(osCreateThread_tolvak)>(21), &osCreateThread_tolvak);
    EXPECT_EQ(entry<decltype(cop0_status_write)>(8), &cop0_status_write);
    EXPECT_EQ(entry<decltype(switch_error)>(71), &switch_error);
    EXPECT_EQ(entry<decltype(pause_self)>(70), &pause_self);
    EXPECT_EQ(entry<decltype(get_function)>(10), &get_function);
    EXPECT_EQ(entry<decltype(osPiStartDma_tolvak)>(48), &osPiStartDma_tolvak);
    EXPECT_EQ(entry<decltype(osEepromLongWrite_tolvak)>(26), &osEepromLongWrite_tolvak);
    EXPECT_EQ(entry<decltype(jorvo_register_overlay)>(176), &jorvo_register_overlay);
    EXPECT_EQ(entry<decltype(osSpTaskStartGo_tolvak)>(56), &osSpTaskStartGo_tolvak);
    EXPECT_EQ(entry<decltype(jorvo_begin_display_list_read)>(84), &jorvo_begin_display_list_read);
    EXPECT_EQ(entry<decltype(jorvo_finish_display_list_read)>(114), &jorvo_finish_display_list_read);
    EXPECT_EQ(entry<decltype(osPfsAllocateFile_tolvak)>(38), &osPfsAllocateFile_tolvak);
    EXPECT_EQ(entry<decltype(osPfsRepairId_tolvak)>(47), &osPfsRepairId_tolvak);
    EXPECT_EQ(entry<decltype(jorvo_apply_modern_look)>(77), &jorvo_apply_modern_look);
    EXPECT_EQ(entry<decltype(jorvo_override_modern_axis)>(146), &jorvo_override_modern_axis);
    EXPECT_EQ(entry<decltype(jorvo_take_modern_action)>(203), &jorvo_take_modern_action);
    EXPECT_EQ(entry<decltype(jorvo_tag_model)>(199), &jorvo_tag_model);
    EXPECT_EQ(entry<decltype(jorvo_capture_render_task)>(98), &jorvo_capture_render_task);
    EXPECT_EQ(entry<decltype(jorvo_init_render_tags)>(130), &jorvo_init_render_tags);
    EXPECT_EQ(entry<decltype(jorvo_reset_input_prompts)>(182), &jorvo_reset_input_prompts);
    // The comparisons above cover chosen rows; this pass finds a row left unbound anywhere in the
    // table.
    for (std::size_t i = 0; i < JORVO_AOT_HOST_FUNCTION_COUNT; i++) {
        EXPECT_NE(callbacks[i], nullptr) << names[i];
    }
}

TEST(HostFunctionTable, CacheAndVideoContextEntriesDoNothing) {
    tolvak_context ctx;
    // A non-zero fill makes a stray write of zero visible in the comparison, which a cleared
    // context would hide.
    std::memset(&ctx, 0x5A, sizeof(ctx));
    tolvak_context before;
    std::memcpy(&before, &ctx, sizeof(ctx));
    std::uint8_t memory[16] = {};
    entry<decltype(__osViSwapContext_tolvak)>(6)(memory, &ctx);
    entry<decltype(kmcWritebackDCache)>(11)(memory, &ctx);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(ctx)), 0);
}

// A module's call and the host's own level change reach one body.
TEST(HostFunctionTable, RenderTagCutIsTheHostsOwnFunction) {
    // Going through void pointers compares the bare addresses, so a wrapper with the same behavior
    // would still fail.
    EXPECT_EQ(reinterpret_cast<void*>(entry<decltype(jorvo_cut_render_tags)>(106)),
              reinterpret_cast<void*>(&jorvo_cut_render_tags));
}

TEST(HostRecord, CarriesTheInterfaceValues) {
    const JorvoAotHost host = jorvo::local_aot::host_api();
    // The sizes and offsets are written out as numbers so that a change of layout fails here. The
    // status field at 0x218 leaves 8 bytes up to the context's end at 0x220.
    EXPECT_EQ(host.version, 1u);
    EXPECT_EQ(host.context_size, 0x220u);
    EXPECT_EQ(host.context_status_offset, 0x218u);
    EXPECT_EQ(host.section_entry_size, 0x38u);
    EXPECT_EQ(host.functions, callbacks);
    EXPECT_EQ(host.function_count, 220u);
    EXPECT_NE(host.rsp_dmem, nullptr);
    EXPECT_NE(host.rsp_reciprocals, nullptr);
    EXPECT_NE(host.rsp_inverse_roots, nullptr);
    EXPECT_NE(host.section_addresses_owner, nullptr);
    ASSERT_NE(host.identity, nullptr);
    EXPECT_EQ(host.identity, jorvo::local_aot::kAbiIdentity);
    const std::string identity = host.identity;
    EXPECT_EQ(identity.size(), 64u);
    // The search gives npos when no character lies outside the set, so an upper-case digit fails
    // as well.
    EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos) << identity;
}

} // namespace
