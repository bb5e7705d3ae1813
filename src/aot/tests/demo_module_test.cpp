// The demo cartridge's module, translated and compiled as the program would:
// load accepts it, and its function table is the code its sections hold.
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "jorvo/aot/local_aot.hpp"
#include "jorvo_test/fresh_process.hpp"

namespace {

TEST(DemoModule, ValidationAcceptsItWithoutKeepingIt) {
    JORVO_EXPECT_IN_FRESH_PROCESS({
        EXPECT_TRUE(jorvo::local_aot::load(JORVO_TEST_DEMO_MODULE, false));
        EXPECT_THROW(jorvo::local_aot::module(), std::logic_error);
    });
}

TEST(DemoModule, LoadedTablesDescribeTheSameFunctions) {
    ASSERT_TRUE(jorvo::local_aot::load(JORVO_TEST_DEMO_MODULE, true));
    const JorvoAotModule* module = jorvo::local_aot::module();
    ASSERT_EQ(module->function_count, JORVO_AOT_MODULE_FUNCTION_COUNT);
    ASSERT_EQ(module->section_count, JORVO_AOT_SECTION_COUNT);

    // The entry section holds the entry routine alone, at the table's entry
    // index.
    const SectionTableEntry& entry = module->sections[0];
    EXPECT_EQ(entry.ram_addr, 0x80000400u);
    ASSERT_EQ(entry.num_funcs, 1u);
    EXPECT_EQ(entry.funcs[0].func, module->functions[1924]);

    // The sections hold exactly the functions of the table.
    std::set<tolvak_func_t> in_sections;
    for (std::size_t s = 0; s < module->section_count; s++) {
        for (std::size_t f = 0; f < module->sections[s].num_funcs; f++) {
            in_sections.insert(module->sections[s].funcs[f].func);
        }
    }
    const std::set<tolvak_func_t> in_table(module->functions, module->functions + module->function_count);
    EXPECT_EQ(in_table.size(), JORVO_AOT_MODULE_FUNCTION_COUNT);
    EXPECT_EQ(in_sections, in_table);
    EXPECT_EQ(module->sections[module->overlays[0]].ram_addr, 0x80117740u);
}

} // namespace
