// The mod manager's access points on the one process-wide manager: the mod
// folders made at start-up (a folder that cannot be made ends it), and scans
// from UI threads while another thread closes the mods.
#include "libtolvak/game.hpp"
#include "libtolvak/mods.hpp"

#include <string>
#include <thread>
#include <vector>

#include "../../src/mod_access.hpp"
#include "mod_test_support.hpp"

namespace {

using namespace mod_test;

// Points the one process-wide manager at a temporary folder of its own for each test. TearDown
// runs before the members are destroyed, so the mods are closed while their folder still exists,
// and under the manager's lock like other direct use of it here.
class ModAccess : public ::testing::Test {
protected:
    void SetUp() override { tolvak::register_config_path(dir); }

    void TearDown() override {
        std::lock_guard lock{tolvak::mods::mod_context_mutex};
        tolvak::mods::mod_context->close_mods();
    }

    jorvo_test::TempFolder temp{"jorvo_mod_access"};
    // Initialised from temp, so it has to stay declared after it. The canonical form lets paths
    // built from dir compare equal to the ones the manager reports, even where the temporary
    // folder is reached through a link.
    fs::path dir = fs::canonical(temp.path());
};

TEST_F(ModAccess, AModFolderThatCannotBeMadeEndsTheStartWithItsError) {
    for (const char* folder : {"mods", "mod_config"}) {
        SCOPED_TRACE(folder);
        // Both go in each round: the first round leaves a file at mods, which would otherwise end
        // the second round's start before mod_config is tried.
        fs::remove_all(dir / "mods");
        fs::remove_all(dir / "mod_config");
        write_text(dir / folder, "a file where the folder goes");
        try {
            tolvak::mods::initialize_mods();
            ADD_FAILURE() << "the start went on without its " << folder << " folder";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.path1(), dir / folder);
            EXPECT_EQ(error.code(), std::errc::not_a_directory) << error.what();
        }
        // The file in the way must survive the failed start, neither deleted nor replaced.
        EXPECT_TRUE(fs::is_regular_file(dir / folder));
    }
}

TEST_F(ModAccess, ScansFromTwoThreadsWhileAThirdClosesTheMods) {
    tolvak::mods::initialize_mods();
    {
        std::lock_guard lock{tolvak::mods::mod_context_mutex};
        tolvak::mods::mod_context->register_game("test_game");
    }
    for (const char* id : {"a", "b", "c"}) {
        write_mod_folder(tolvak::mods::get_mods_directory() / id, manifest_for(id));
    }
    // The saved order differs from the alphabetical one and enables c alone, so the final list can
    // tell the saved state from defaults.
    write_text(dir / "mods.json", R"({"enabled_mods": ["c"], "mod_order": ["c", "a", "b"]})");

    // Being constexpr, it can be read in the lambdas without a capture.
    constexpr int rounds = 40;
    ::testing::internal::CaptureStdout();
    {
        // The jthreads join when the vector goes out of scope at the end of this block, so the
        // scan after it competes with no other thread.
        std::vector<std::jthread> threads;
        for (int scanner = 0; scanner < 2; ++scanner) {
            threads.emplace_back([] {
                for (int round = 0; round < rounds; ++round) {
                    tolvak::mods::scan_mods();
                }
            });
        }
        threads.emplace_back([] {
            for (int round = 0; round < rounds; ++round) {
                tolvak::mods::close_mods();
                std::this_thread::yield();
            }
        });
    }
    tolvak::mods::scan_mods();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The capture spans all the scans, so a mod that failed to open in a middle round shows here
    // even if the last scan went well.
    EXPECT_EQ(out.find("Error opening mod"), std::string::npos) << out;

    // The last scan leaves every mod open with the saved list applied.
    std::vector<std::string> listed;
    for (const tolvak::mods::ModDetails& details : tolvak::mods::get_all_mod_details("test_game")) {
        listed.push_back(details.mod_id + (tolvak::mods::is_mod_enabled(details.mod_id) ? "+" : "-"));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"c+", "a-", "b-"}));
}

} // namespace
