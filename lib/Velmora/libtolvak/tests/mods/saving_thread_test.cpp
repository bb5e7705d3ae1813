// The saving thread: changes in one batch give one write of each file, a
// quiet second ends a batch, the change made right before exit is written,
// and UI-style queries, option changes and the thread's writes run at once
// in the lock order without races.
#include "libtolvak/game.hpp"
#include "libtolvak/mods.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mod_test_support.hpp"

namespace {

using namespace mod_test;
using tolvak::mods::ModContext;
using V = tolvak::config::ConfigValueVariant;

class SavingThread : public ::testing::Test {
protected:
    void SetUp() override {
        make_app_folder(dir);
        for (const char* id : {"a", "b", "c"}) {
            nlohmann::json manifest = manifest_for(id);
            manifest["config_schema"] = {{"options",
                                          {{{"id", "n"}, {"name", "N"}, {"type", "Number"}, {"precision", 1}},
                                           {{"id", "s"}, {"name", "S"}, {"type", "String"}}}}};
            write_mod_folder(dir / "mods" / id, manifest);
        }
    }

    void open(ModContext& context) const {
        context.register_game("test_game");
        context.set_mods_config_path(dir / "mods.json");
        context.set_mod_config_directory(dir / "mod_config");
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(context.scan_mod_folder(dir / "mods").empty());
        ::testing::internal::GetCapturedStdout();
        context.load_mods_config();
    }

    std::string stored_n(const char* id) const {
        return run("jq -c '.storage.n' " + quote((dir / "mod_config" / (std::string(id) + ".json")).string()));
    }

    jorvo_test::TempFolder temp{"jorvo_saving_thread"};
    fs::path dir = fs::canonical(temp.path());
};

TEST_F(SavingThread, OneBatchGivesOneWriteOfEachFile) {
    PublishWatch mod_writes(dir / "mod_config", "a.json");
    PublishWatch list_writes(dir, "mods.json");
    {
        // A batch that ends only at the end: whatever happens in between
        // joins it.
        ModContext context{std::chrono::hours{24}};
        open(context);
        for (const double value : {1.5, 2.5, 3.5}) {
            context.set_mod_config_value("a", "n", value);
        }
        context.enable_mod("b", false, true);
        context.set_mod_index("", "c", 0);
        context.set_latest_game_mode_id("m");
    }
    EXPECT_EQ(mod_writes.count(), 1);
    EXPECT_EQ(list_writes.count(), 1);
    EXPECT_EQ(stored_n("a"), "3.5\n");
    EXPECT_FALSE(fs::exists(dir / "mod_config" / "b.json")) << "no change, no file";
    // c moved first; the others keep the order in which the scan met them.
    nlohmann::json order = {"c"};
    for (const std::string& name : directory_order(dir / "mods")) {
        if (name != "c") {
            order.push_back(name);
        }
    }
    EXPECT_EQ(
        run("jq -c '[.mod_order, (.enabled_mods | sort), .latest_game_mode]' " + quote((dir / "mods.json").string())),
        nlohmann::json::array({order, {"a", "c"}, "m"}).dump() + "\n");
}

TEST_F(SavingThread, AQuietSecondEndsTheBatch) {
    PublishWatch mod_writes(dir / "mod_config", "b.json");
    ModContext context;
    open(context);
    context.set_mod_config_value("b", "s", std::string("first"));
    context.set_mod_config_value("b", "n", 7.0);
    ASSERT_GE(mod_writes.wait_for(1), 1) << "written without anything else happening";
    EXPECT_EQ(stored_n("b"), "7\n");
    EXPECT_EQ(run("jq -r '.storage.s' " + quote((dir / "mod_config" / "b.json").string())), "first\n");
}

TEST_F(SavingThread, AChangeRightBeforeTheEndIsWritten) {
    {
        ModContext context;
        open(context);
        context.set_mod_config_value("c", "n", 42.0);
        context.set_latest_game_mode_id("last");
    }
    EXPECT_EQ(stored_n("c"), "42\n");
    EXPECT_EQ(run("jq -r '.latest_game_mode' " + quote((dir / "mods.json").string())), "last\n");
}

TEST_F(SavingThread, ChangesOfClosedModsAreDropped) {
    PublishWatch mod_writes(dir / "mod_config", "a.json");
    {
        ModContext context{std::chrono::hours{24}};
        open(context);
        context.set_mod_config_value("a", "n", 1.0);
        context.close_mods();
    }
    EXPECT_EQ(mod_writes.count(), 0);
}

// The lock order of the mod manager under load: an outer lock for the
// callers (as the program's global one), the context's two, and the saving
// thread writing all the while.
TEST_F(SavingThread, QueriesChangesAndWritesAtOnce) {
    ModContext context{std::chrono::milliseconds{1}};
    std::mutex outer;
    {
        std::lock_guard lock{outer};
        open(context);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] { // the menus
        while (!stop) {
            std::lock_guard lock{outer};
            const auto details = context.get_all_mod_details("test_game");
            EXPECT_EQ(details.size(), 3u);
            (void)context.is_mod_enabled("a");
            (void)context.get_mod_config_value("b", "n");
            (void)context.game_mode_count("", true);
            (void)context.get_mod_order_index("c");
        }
    });
    threads.emplace_back([&] { // the configuration modal
        for (int i = 0; i < 300; ++i) {
            std::lock_guard lock{outer};
            context.set_mod_config_value(std::string(1, static_cast<char>('a' + i % 3)), "n", i * 0.5);
        }
    });
    threads.emplace_back([&] { // the mod list
        for (int i = 0; i < 300; ++i) {
            std::lock_guard lock{outer};
            context.enable_mod("b", i % 2 == 0, true);
            context.set_mod_index("test_game", "a", static_cast<std::size_t>(i % 3));
            context.set_latest_game_mode_id(std::to_string(i));
            ++rounds;
        }
    });
    threads[1].join();
    threads[2].join();
    stop = true;
    threads[0].join();
    EXPECT_EQ(rounds.load(), 300);
}

} // namespace
