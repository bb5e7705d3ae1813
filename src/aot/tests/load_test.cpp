// Loading game modules built with the kit's command lines: what load accepts
// and refuses, and, once a module is loaded, that host stubs and the import
// table reach the right functions on both sides.
//
// The tests that need no loaded module come first; loading with keep set is
// for the life of the process, so the tests after it see the loaded module.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo/aot/local_aot.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo/module_functions.h"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::local_aot::load;

// Runs load on prebuilt module libraries, then calls through the loaded module in both directions.
// A load with keep set fills process-wide state that the module query and the host stubs depend
// on, so tests that need it empty run in a process of their own. The Loaded suite does the kept
// load once and compares stubs with the module's function table, imports with the host, and the
// section table with its expected layout. Its last test hands that table to the overlay loader,
// which reorders it, so checks of the table's order have to come earlier.
fs::path module_path(const std::string& name) { return fs::path(JORVO_TEST_MODULE_DIR) / (name + ".so"); }

// Its functions identify themselves when called: the tests below expect the function's guest
// address in r2 and its section in r3.
const fs::path fixture_module = module_path("jorvo_aot_fixture_module");

// A row's position is also the function's index in the module's table, which lets one counter walk
// both.
struct StubExpectation {
    const char* name;
    void (*stub)(std::uint8_t* rdram, tolvak_context* ctx);
    std::uint32_t vram;
    std::uint64_t section;
};

// In table order: the host stub of each name, and the guest address and
// section of the function of that name in the symbol table.
const StubExpectation stub_expectations[] = {
#include "stub_expectations.inc"
};

// The signed 32-bit step fills the upper half from bit 31, so 0x80000400 becomes
// 0xFFFFFFFF80000400. Widening the unsigned value directly would leave the upper half zero and
// match no address register.
gpr sign_extended(std::uint32_t value) {
    return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// Turns the outcome of the query into text, so that one comparison can check that nothing is
// loaded. Only a logic_error is caught; another exception type would end the test as a failure.
std::string module_query_error() {
    try {
        jorvo::local_aot::module();
    } catch (const std::logic_error& error) {
        return error.what();
    }
    return "no error";
}

TEST(FunctionList, PutsTheFunctionsTheHostCallsAtTheirIndexes) {
    ASSERT_EQ(std::size(stub_expectations), JORVO_AOT_MODULE_FUNCTION_COUNT);
    const struct {
        std::size_t index;
        const char* name;
    } cases[] = {
        {0, "__osIdCheckSum"},
        {3, "__osSumcalc"},
        {4, "func_80000460"},
        {180, "func_80010690"},
        {224, "func_80014A0C"},
        {231, "func_800158A4"},
        {484, "func_80028158"},
        {487, "func_800283B0"},
        {490, "func_800285D4"},
        {491, "func_80028770"},
        {653, "func_80032978"},
        {747, "func_80041F68"},
        {983, "func_800617D8"},
        {1013, "func_80063D38"},
        {1054, "func_8006832C"},
        {1076, "func_800702AC"},
        {1078, "func_80070528"},
        {1082, "func_800707B4"},
        {1319, "func_80087100"},
        {1923, "osAfterPreNMI"},
        {1924, "tolvak_entrypoint"},
        {1925, "jorvo_native_ladder_launch"},
        {1926, "jorvo_native_materials"},
        {1927, "jorvo_native_objectives"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(stub_expectations[c.index].name, c.name) << c.index;
    }
    // 1,699 base functions, then the 220 overlay functions.
    const std::string last_base = stub_expectations[1702].name;
    // Indexes 4 to 1702 make up the 1,699 base functions and 1703 to 1922 the 220 overlay ones.
    // Checking the names on both sides of each boundary catches a group that has grown or shrunk.
    const std::string first_overlay = stub_expectations[1703].name;
    const std::string last_overlay = stub_expectations[1922].name;
    EXPECT_EQ(last_base.find("_ovl_"), std::string::npos) << last_base;
    EXPECT_NE(first_overlay.find("_ovl_"), std::string::npos) << first_overlay;
    EXPECT_NE(last_overlay.find("_ovl_"), std::string::npos) << last_overlay;
}

TEST(BeforeLoad, ModuleQueryThrows) {
    JORVO_EXPECT_IN_FRESH_PROCESS(EXPECT_EQ(module_query_error(), "Local game module has not been prepared"));
}

TEST(BeforeLoad, StubsEndTheProcessThroughTheFatalPath) {
    // In a new process of the program, where no module was ever loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tolvak_context ctx{};
    // The leading ^ makes the message the first thing the process writes to standard error.
    EXPECT_EXIT(tolvak_entrypoint(nullptr, &ctx), testing::ExitedWithCode(1),
                "^A game function was called before the game module was loaded.\nExiting with exit status '1'");
    EXPECT_EXIT(jorvo_audio(nullptr, 0), testing::ExitedWithCode(1),
                "^The audio microcode was run before the game module was loaded.\nExiting with exit status '1'");
    // The fast style forks the running process, so later death tests inherit the module and
    // overlay state built up before them. The threadsafe style would start the program anew
    // instead.
    GTEST_FLAG_SET(death_test_style, "fast");
}

void check_refusals() {
    const struct {
        const char* variant;
        bool accepted;
    } cases[] = {
        {"accepted", true},           {"init_refuses", false},        {"no_init", false},
        {"no_function_table", false}, {"function_count_1927", false}, {"no_section_table", false},
        {"no_audio", false},          {"section_count_17", false},    {"total_sections_17", false},
        {"no_overlay_table", false},  {"overlay_count_2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        const fs::path path = module_path(std::string("jorvo_aot_variant_") + c.variant);
        // A variant that was never built could otherwise pass for a refused one.
        ASSERT_TRUE(fs::exists(path));
        // Keep is false here because the accepted variant must not stay loaded: the query at the
        // end of this row and the rows after it expect no module.
        EXPECT_EQ(load(path, false), c.accepted);
        if (!c.accepted) {
            EXPECT_FALSE(load(path, true));
            // A refused module is unmapped again.
            EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        }
        EXPECT_EQ(module_query_error(), "Local game module has not been prepared");
    }
}

// Starts where no module was loaded yet.
TEST(Load, RefusesModulesThatReportTheWrongRecord) { JORVO_EXPECT_IN_FRESH_PROCESS(check_refusals()); }

TEST(Load, ModuleInitChecksTheHostRecord) {
    // Opens the library directly instead of through load, so init can be given records that the
    // host itself would not produce.
    void* library = dlopen(fixture_module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* init = reinterpret_cast<JorvoAotInitialize*>(dlsym(library, "jorvo_local_module_init"));
    ASSERT_NE(init, nullptr);

    const JorvoAotHost good = jorvo::local_aot::host_api();
    // Changing the first digit keeps the length at 64, so only a comparison of the text can notice
    // it.
    std::string other_identity = jorvo::local_aot::kAbiIdentity;
    other_identity[0] = other_identity[0] == '0' ? '1' : '0';
    // The first 63 of the 64 characters: a comparison that stops at the end of the shorter string
    // would accept it.
    const std::string prefix = std::string(jorvo::local_aot::kAbiIdentity).substr(0, 63);
    const struct {
        const char* label;
        // The lambdas capture nothing, so they convert to this plain pointer, and the strings have
        // to come in as arguments. Both strings outlive the loop, so the pointers taken with c_str
        // stay valid during the init call.
        void (*change)(JorvoAotHost& host, const std::string& other, const std::string& prefix);
    } cases[] = {
        {"version 2", [](JorvoAotHost& h, const std::string&, const std::string&) { h.version = 2; }},
        {"219 host functions", [](JorvoAotHost& h, const std::string&, const std::string&) { h.function_count = 219; }},
        {"context size", [](JorvoAotHost& h, const std::string&, const std::string&) { h.context_size = 0x218; }},
        {"status offset",
         [](JorvoAotHost& h, const std::string&, const std::string&) { h.context_status_offset = 0x210; }},
        {"section entry size",
         [](JorvoAotHost& h, const std::string&, const std::string&) { h.section_entry_size = 0x30; }},
        {"no identity", [](JorvoAotHost& h, const std::string&, const std::string&) { h.identity = nullptr; }},
        {"other identity", [](JorvoAotHost& h, const std::string& o, const std::string&) { h.identity = o.c_str(); }},
        {"identity prefix", [](JorvoAotHost& h, const std::string&, const std::string& p) { h.identity = p.c_str(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Starting from a new copy each time keeps one changed field at work per row.
        JorvoAotHost host = good;
        c.change(host, other_identity, prefix);
        JorvoAotModule out{};
        // Zero means refused. The output record was cleared just before, so a null function table
        // afterwards shows that init did not fill that field.
        EXPECT_EQ(init(&host, &out), 0);
        EXPECT_EQ(out.functions, nullptr);
    }
    // Either pointer being null must also give zero, even when the other argument is good.
    JorvoAotModule out{};
    EXPECT_EQ(init(nullptr, &out), 0);
    EXPECT_EQ(init(&good, nullptr), 0);
    dlclose(library);
}

TEST(Load, ModuleExportsOnlyItsInit) {
    // A lookup through this handle searches the library and what it depends on, not the main
    // program, so the host's functions of the same names cannot answer in its place.
    void* library = dlopen(fixture_module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "jorvo_local_module_init"), nullptr);
    // Import wrappers share their names with host functions, and game
    // functions with host stubs; none of them, nor the module's globals, may
    // be visible outside the module.
    for (const char* hidden : {"osCreateThread_tolvak", "get_function", "jorvo_register_overlay", "tolvak_entrypoint",
                               "jorvo_native_materials", "jorvo_audio", "jorvo_aot_host", "jorvo_section_addresses",
                               "dmem", "rspReciprocals"}) {
        EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
    }
    dlclose(library);
}

// Starts where no module was loaded yet.
TEST(Load, RefusesAModuleBuiltForAnotherIdentity) {
    // Here the difference is on the module's side: the host record is the usual one, and the
    // module was built to expect another identity.
    const fs::path path = module_path("jorvo_aot_other_identity_module");
    ASSERT_TRUE(fs::exists(path));
    JORVO_EXPECT_IN_FRESH_PROCESS({
        EXPECT_FALSE(load(path, false));
        EXPECT_FALSE(load(path, true));
        EXPECT_EQ(module_query_error(), "Local game module has not been prepared");
    });
}

TEST(Load, ReportsAFileThatIsNoLibrary) {
    jorvo_test::TempFolder folder{"jorvo_aot"};
    const fs::path path = folder.path() / "game.so";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // load opens it.
    std::ofstream(path) << "not a shared library\n";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(path, true));
    const std::string text = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with the prefix.
    EXPECT_EQ(text.rfind("Local module: ", 0), 0u) << text;
    EXPECT_NE(text.find(path.string()), std::string::npos) << text;
}

void check_symbolic_link_refused() {
    jorvo_test::TempFolder folder{"jorvo_aot"};
    const fs::path link = folder.path() / "game.so";
    // The link's target is a module that load accepts, so the link itself is the only reason left
    // to refuse. This refusal is thrown, while the ones above return false.
    fs::create_symlink(fixture_module, link);
    try {
        load(link, true);
        // Reached only when load returns. It records the failure without leaving the function, so
        // the query below still runs.
        ADD_FAILURE() << "a symbolic link was loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Local compilation cache contains a symbolic link");
    }
    EXPECT_EQ(module_query_error(), "Local game module has not been prepared");
}

// Both start where no module was loaded yet.
TEST(Load, RefusesASymbolicLink) { JORVO_EXPECT_IN_FRESH_PROCESS(check_symbolic_link_refused()); }

TEST(Load, ValidationLeavesNothingLoaded) {
    JORVO_EXPECT_IN_FRESH_PROCESS({
        EXPECT_TRUE(load(fixture_module, false));
        EXPECT_EQ(module_query_error(), "Local game module has not been prepared");
        EXPECT_EQ(jorvo::local_aot::loaded.functions, nullptr);
    });
}

// The suite setup runs once, before the first of these tests, and they all share the one loaded
// module. A test that changes the module's tables changes them for the tests after it.
class Loaded : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(load(fixture_module, true)); }
};

TEST_F(Loaded, EntryRoutineRunsThroughTheTableAndReachesTheHost) {
    const JorvoAotModule* module = jorvo::local_aot::module();
    ASSERT_EQ(module, &jorvo::local_aot::loaded);
    // The context starts at zero, so the values checked in r2 and r4 must come from the call.
    tolvak_context ctx{};
    module->functions[1924](nullptr, &ctx);
    EXPECT_EQ(ctx.r2, sign_extended(0x80000400u));
    // The entry routine asked the host for the memory size through its
    // import, which reached the host's adapter through the host table.
    EXPECT_EQ(ctx.r4, 0x800000u);

    // The same routine by the other route, with a context of its own so that no result carries
    // over from the first call.
    tolvak_context through_stub{};
    tolvak_entrypoint(nullptr, &through_stub);
    EXPECT_EQ(through_stub.r2, ctx.r2);
    EXPECT_EQ(through_stub.r4, ctx.r4);
}

TEST_F(Loaded, EveryStubRunsTheModuleFunctionOfItsName) {
    const JorvoAotModule* module = jorvo::local_aot::module();
    ASSERT_EQ(std::size(stub_expectations), JORVO_AOT_MODULE_FUNCTION_COUNT);
    ASSERT_EQ(module->function_count, JORVO_AOT_MODULE_FUNCTION_COUNT);
    for (std::size_t i = 0; i < std::size(stub_expectations); i++) {
        const StubExpectation& e = stub_expectations[i];
        // The stub's result is checked against the symbol table and the table's result against the
        // stub's, so a stub bound to a wrong index and a misplaced table row both fail.
        tolvak_context by_stub{};
        e.stub(nullptr, &by_stub);
        tolvak_context by_table{};
        module->functions[i](nullptr, &by_table);
        ASSERT_EQ(by_stub.r2, sign_extended(e.vram)) << i << " " << e.name;
        // The address alone is not enough for overlay functions: the overlays share one address
        // range, so two of them can have a function at the same place. The section number tells
        // them apart.
        ASSERT_EQ(by_stub.r3, e.section) << i << " " << e.name;
        ASSERT_EQ(by_table.r2, by_stub.r2) << i << " " << e.name;
    }
}

TEST_F(Loaded, AudioStubReturnsTheMicrocodeExitReason) {
    // The two addresses give two different reasons, Broke and Unsupported, which shows that the
    // argument reaches the module and that its answer comes back as a plain int.
    EXPECT_EQ(jorvo_audio(nullptr, 0x80001000u), 1);
    EXPECT_EQ(jorvo_audio(nullptr, 0x80002000u), 4);
}

TEST_F(Loaded, SectionAndOverlayTablesAreTheModules) {
    const JorvoAotModule* module = jorvo::local_aot::module();
    ASSERT_EQ(module->section_count, JORVO_AOT_SECTION_COUNT);
    EXPECT_EQ(module->total_sections, JORVO_AOT_SECTION_COUNT);
    EXPECT_EQ(module->sections[0].rom_addr, 0x1000u);
    EXPECT_EQ(module->sections[0].ram_addr, 0x80000400u);
    EXPECT_EQ(module->sections[1].ram_addr, 0x80000460u);
    for (std::size_t i = 0; i < module->section_count; i++) {
        EXPECT_EQ(module->sections[i].index, i);
        if (i > 0) {
            EXPECT_LT(module->sections[i - 1].rom_addr, module->sections[i].rom_addr) << "in ROM order";
        }
        // Sections 0 and 1 hold the entry routine and the base code at fixed addresses; from index
        // 2 on, each section is an overlay.
        if (i >= 2) {
            EXPECT_EQ(module->sections[i].ram_addr, 0x80117740u) << "overlays share one slot";
        }
    }
    ASSERT_EQ(module->overlay_count, 1u);
    // The overlay list names the slot by its first section, index 2.
    EXPECT_EQ(module->overlays[0], 2);
}

// The module's tables handed to the overlay loader: the boot image maps the
// base code, and each level announcement swaps the slot's section, so a
// computed call finds the function of the section the slot holds.
TEST_F(Loaded, BootImageAndLevelOverlaysMapThroughTheOverlayLoader) {
    tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    std::uint8_t* rdram = memory.rdram();
    const JorvoAotModule* module = jorvo::local_aot::module();
    // Copies of the section records, taken before the loader sorts the
    // module's table in place.
    std::vector<SectionTableEntry> sections(module->sections, module->sections + module->section_count);

    // The loader must have the module's tables before the boot range is loaded; without them it
    // would have no sections to map.
    jorvo::local_aot::register_loaded_overlays();
    tolvak::overlays::init_overlays();
    // The start matches section 0, ROM 0x1000 at 0x80000400, and the length is 1 MiB.
    load_overlays(0x1000, static_cast<std::int32_t>(0x80000400u), 0x100000);
    // The range ends at 0x800F9050, below the overlay slot. The two lookups below show that the
    // code at the start of memory stays mapped.
    unload_overlays(0x800D7050u, 0x22000);

    // Looks the address up again on each call, so the result reflects what the slot holds at that
    // moment.
    const auto run = [&](std::uint32_t vram) {
        tolvak_context ctx{};
        get_function(static_cast<std::int32_t>(vram))(rdram, &ctx);
        return ctx;
    };
    EXPECT_EQ(run(0x80000400u).r4, 0x800000u) << "the entry routine, reached through the function map";
    EXPECT_EQ(run(0x80000460u).r2, sign_extended(0x80000460u));

    // Two overlays of different sizes: the larger one's last function lies
    // past the end of the smaller one.
    std::size_t big = 0;
    // Zero can stand for "none found yet" in both variables, because section 0 lies at 0x80000400
    // and never passes the address test in the loop.
    std::size_t small = 0;
    for (std::size_t i = 0; i < sections.size(); i++) {
        if (sections[i].ram_addr != 0x80117740u) {
            continue;
        }
        if (big == 0 || sections[i].num_funcs > sections[big].num_funcs) {
            big = i;
        }
        if (small == 0 || sections[i].num_funcs < sections[small].num_funcs) {
            small = i;
        }
    }
    // Fails if no overlay was found, or if all have the same number of functions and the first was
    // taken for both.
    ASSERT_NE(big, small);
    // Offsets count from the start of the section, so adding the slot's base gives the guest
    // address of a function once its overlay is in place.
    const std::uint32_t big_last = 0x80117740u + sections[big].funcs[sections[big].num_funcs - 1].offset;
    const std::uint32_t small_first = 0x80117740u + sections[small].funcs[0].offset;

    // Makes the call as the level loader would: slot address in r4, ROM start in r5, and in r6 the
    // ROM address just past the end. The capture keeps the level's log line out of the test
    // output.
    const auto announce = [&](const SectionTableEntry& section, std::uint32_t length) {
        tolvak_context ctx{};
        ctx.r4 = sign_extended(0x80117740u);
        ctx.r5 = section.rom_addr;
        ctx.r6 = section.rom_addr + length;
        testing::internal::CaptureStderr();
        jorvo_register_overlay(rdram, &ctx);
        testing::internal::GetCapturedStderr();
    };
    announce(sections[big], sections[big].size);
    // The index comes from the copied record, so it still names the right section after the loader
    // has reordered the module's own table.
    EXPECT_EQ(run(big_last).r3, sections[big].index);
    announce(sections[small], sections[small].size);
    EXPECT_EQ(run(small_first).r3, sections[small].index);
    // The smaller overlay has replaced the larger one, so nothing may be left at this address. The
    // failing lookup ends a forked child, and this process goes on with the slot unchanged.
    EXPECT_EXIT(run(big_last), testing::ExitedWithCode(1), "Failed to find function at");
    announce(sections[big], sections[big].size);
    EXPECT_EQ(run(big_last).r3, sections[big].index) << "the slot is reloaded";
    // A range that covers only part of a section leaves the slot empty.
    announce(sections[small], sections[small].size - 4);
    EXPECT_EXIT(run(small_first), testing::ExitedWithCode(1), "Failed to find function at");
}

} // namespace
