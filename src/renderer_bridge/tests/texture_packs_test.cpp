// Texture-pack actions and the remount transaction on a fake texture cache
// and a fake mod manager.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "jorvo/renderer_bridge/texture_packs.hpp"

namespace tr = tolvakui::renderer;
using XELU::ReplacementDirectory;

namespace {

// An opened mod known by its id only.
tolvak::mods::ModHandle opened_mod(const std::string& mod_id) {
    // Only the manifest's id is filled in. The context is default-built and the other four parts
    // are left empty, so nothing but mod_id tells two of these handles apart.
    const tolvak::mods::ModContext context;
    tolvak::mods::ModManifest manifest;
    manifest.mod_id = mod_id;
    return {context, std::move(manifest), {}, {}, {}, {}};
}

// Records every call before deciding its outcome, so a refused or throwing mount still counts in
// `mounts`. `mounted` changes only on success and so holds the last accepted set, as a cache that
// keeps its previous resources would.
struct FakeCache : tr::TexturePackCache {
    std::vector<std::vector<ReplacementDirectory>> mounts;
    std::vector<std::pair<std::filesystem::path, bool>> toggles;
    bool refuse = false;
    bool throws = false;
    std::vector<std::filesystem::path> mounted; // sources the cache holds

    bool loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories) override {
        mounts.push_back(directories);
        // Checked ahead of the empty path and `refuse`, so `throws` wins when several failures
        // apply.
        if (throws) {
            throw std::invalid_argument("cache broke");
        }
        for (const ReplacementDirectory& d : directories) {
            if (d.sourcePath.empty()) {
                return false; // as the cache does: no such file system
            }
        }
        if (refuse) {
            return false;
        }
        // Replaces the set instead of adding to it: each mount passes the complete list. Disabled
        // sources are kept too, since a later toggle has to find them.
        mounted.clear();
        for (const ReplacementDirectory& d : directories) {
            mounted.push_back(d.sourcePath);
        }
        return true;
    }
    bool queueReplacementDirectoryEnabled(const std::filesystem::path& path, bool enabled) override {
        toggles.emplace_back(path, enabled);
        // False means the path is not held, which the transaction must answer with a remount. The
        // toggle is recorded either way.
        return std::find(mounted.begin(), mounted.end(), path) != mounted.end();
    }
};

class TexturePackTransaction : public ::testing::Test {
protected:
    void SetUp() override {
        // The action queue is global and outlives each fixture, so anything an earlier test left
        // in it would be run by this test's first update().
        tr::TexturePackAction drained;
        while (tr::texture_pack_action_queue.try_dequeue(drained)) {
        }
        // An id missing from `order` gives SIZE_MAX, the mark for a mod without a place in the
        // order.
        mods.order_index = [this](const std::string& id) {
            const auto found = order.find(id);
            return (found != order.end()) ? found->second : SIZE_MAX;
        };
        // An unknown id gives an empty path. FakeCache refuses a list containing one, so the
        // transaction must leave such mods out or lose the whole mount.
        mods.filename = [this](const std::string& id) {
            return order.count(id) ? std::filesystem::path("/mods/" + id + ".tkm") : std::filesystem::path();
        };
    }

    void update(bool modern = false) { tr::check_texture_pack_actions(state, modern, cache, mods); }

    // Keeps the list's order and marks disabled sources, so one comparison checks paths, priority
    // and flags together.
    static std::vector<std::string> paths(const std::vector<ReplacementDirectory>& list) {
        std::vector<std::string> out;
        for (const auto& d : list) {
            out.push_back(d.sourcePath.string() + (d.enabled ? "" : " (off)"));
        }
        return out;
    }

    // A higher index is mounted earlier: with A at 2 and B at 5, the expected lists have B.tkm
    // before A.tkm.
    std::map<std::string, std::size_t> order{{"A", 2}, {"B", 5}, {"C", 1}};
    tr::TexturePackMods mods;
    tr::TexturePackState state;
    FakeCache cache;
};

TEST_F(TexturePackTransaction, NothingQueuedCostsNothing) {
    update();
    EXPECT_TRUE(cache.mounts.empty());
    EXPECT_TRUE(cache.toggles.empty());
}

TEST_F(TexturePackTransaction, BatchTable) {
    // The steps share one state, so each expected list builds on the rows above it and the rows
    // can't be reordered. In the first row, three queued actions must give a single mount.
    struct Step {
        const char* label;
        std::function<void()> queue;
        bool modern;
        // Because empty stands for no remount, a row can't expect a mount of an empty list.
        std::vector<std::string> mount; // empty: no remount expected
    };
    const Step steps[] = {
        {"base pack and mods A (index 2) and B (index 5)",
         [] {
             tr::set_base_texture_pack("/base");
             tr::enable_texture_pack(tolvak::mods::ModContext{}, opened_mod("A"));
             tr::enable_texture_pack(tolvak::mods::ModContext{}, opened_mod("B"));
         },
         false,
         {"/base", "/mods/B.tkm", "/mods/A.tkm"}},
        {"the same base path again: no remount", [] { tr::set_base_texture_pack("/base"); }, false, {}},
        {"secondary switch-off of B", [] { tr::secondary_disable_texture_pack("B"); }, false, {"/base", "/mods/A.tkm"}},
        {"built-in and user packs, B back on",
         [] {
             (void)tr::set_builtin_texture_pack("/builtin");
             (void)tr::set_user_texture_pack("/user");
             // The earlier row suppressed B without removing it from the enabled set, so lifting
             // the secondary switch-off brings it back with no second enable_texture_pack.
             tr::secondary_enable_texture_pack("B");
         },
         true,
         {"/builtin", "/base", "/user", "/mods/B.tkm", "/mods/A.tkm"}},
        {"an update remounts unchanged sources",
         [] { tr::trigger_texture_pack_update(); },
         true,
         {"/builtin", "/base", "/user", "/mods/B.tkm", "/mods/A.tkm"}},
        {"an unknown mod has no pack and is left out",
         [] { tr::enable_texture_pack(tolvak::mods::ModContext{}, opened_mod("unknown")); },
         true,
         {"/builtin", "/base", "/user", "/mods/B.tkm", "/mods/A.tkm"}},
        {"disabling A",
         [] { tr::disable_texture_pack(opened_mod("A")); },
         true,
         {"/builtin", "/base", "/user", "/mods/B.tkm"}},
    };
    for (const Step& step : steps) {
        const size_t before = cache.mounts.size();
        step.queue();
        update(step.modern);
        if (step.mount.empty()) {
            EXPECT_EQ(cache.mounts.size(), before) << step.label;
        } else {
            // Stops here on a wrong count, since back() would otherwise be the list of an earlier
            // step.
            ASSERT_EQ(cache.mounts.size(), before + 1) << step.label;
            EXPECT_EQ(paths(cache.mounts.back()), step.mount) << step.label;
        }
    }
    // The unknown mod stays enabled in the state; only the mount list omits it.
    EXPECT_TRUE(state.enabled_texture_packs.count("unknown"));
}

TEST_F(TexturePackTransaction, SamePathTwiceCompletesWithoutARemount) {
    auto first = tr::set_user_texture_pack("/user");
    update();
    // update() completes the future on this same thread, so calling get() before it would block
    // for good.
    first.get();
    auto second = tr::set_user_texture_pack("/user");
    update();
    EXPECT_EQ(cache.mounts.size(), 1u);
    EXPECT_NO_THROW(second.get());

    // An empty built-in path: no built-in source, success.
    auto builtin = tr::set_builtin_texture_pack("/builtin");
    update();
    builtin.get();
    auto none = tr::set_builtin_texture_pack("");
    update();
    EXPECT_NO_THROW(none.get());
    // Clearing the built-in path drops only that source; the user pack set earlier is still
    // mounted.
    EXPECT_EQ(paths(cache.mounts.back()), std::vector<std::string>{"/user"});
}

TEST_F(TexturePackTransaction, ModernTexturesToggleTheBuiltInSourceWithoutARemount) {
    auto builtin = tr::set_builtin_texture_pack("/builtin");
    update(true);
    builtin.get();
    ASSERT_EQ(cache.mounts.size(), 1u);

    // The path is unchanged and the cache still holds it, so the new setting goes out as a toggle
    // and the mount count stays at 1.
    update(false);
    EXPECT_EQ(cache.mounts.size(), 1u);
    ASSERT_EQ(cache.toggles.size(), 1u);
    EXPECT_EQ(cache.toggles[0], std::make_pair(std::filesystem::path("/builtin"), false));

    // The cache no longer holds it: an update is queued, the next screen
    // update remounts with the source disabled.
    cache.mounted.clear();
    update(true);
    EXPECT_EQ(cache.mounts.size(), 1u);
    cache.mounted.clear();
    update(false);
    update(false);
    // The updates since the cache lost the source add one mount in total, from 1 to 2, and it
    // carries the latest setting, false.
    ASSERT_EQ(cache.mounts.size(), 2u);
    EXPECT_EQ(paths(cache.mounts.back()), std::vector<std::string>{"/builtin (off)"});
}

TEST_F(TexturePackTransaction, AFailedRemountRollsThePathsBack) {
    auto builtin = tr::set_builtin_texture_pack("/old");
    update(true);
    builtin.get();

    cache.refuse = true;
    auto changed = tr::set_builtin_texture_pack("/new");
    // Shares the batch with the failing path change, to show that only the path is rolled back
    // while the mod stays enabled.
    tr::enable_texture_pack(tolvak::mods::ModContext{}, opened_mod("A"));
    ::testing::internal::CaptureStderr();
    update(true);
    EXPECT_NE(
        ::testing::internal::GetCapturedStderr().find("Texture pack transaction failed; previous resources retained\n"),
        std::string::npos);
    try {
        changed.get();
        // Reached only if get() returns normally, which would mean the refused mount was reported
        // as success.
        ADD_FAILURE() << "the future reports no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not mount texture packs; previous resources retained");
    }
    EXPECT_EQ(state.builtin_texture_pack, "/old");
    EXPECT_TRUE(state.enabled_texture_packs.count("A"));

    // A later update remounts with the restored path and the new mod set.
    cache.refuse = false;
    // Asks for the remount explicitly, so the check does not rest on a failed batch being retried
    // by itself.
    tr::trigger_texture_pack_update();
    update(true);
    EXPECT_EQ(paths(cache.mounts.back()), (std::vector<std::string>{"/old", "/mods/A.tkm"}));

    // An exception of the cache reaches the futures as it is.
    cache.throws = true;
    auto user = tr::set_user_texture_pack("/user");
    ::testing::internal::CaptureStderr();
    update(true);
    ::testing::internal::GetCapturedStderr();
    // std::invalid_argument is not a std::runtime_error, so this fails if the cache's exception is
    // replaced by the general mount error.
    EXPECT_THROW(user.get(), std::invalid_argument);
    EXPECT_TRUE(state.user_texture_pack.empty());
}

TEST_F(TexturePackTransaction, ProducersOnManyThreadsOneConsumer) {
    std::vector<std::thread> producers;
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<std::future<void>> futures(4);
    for (int t = 0; t < 4; t++) {
        producers.emplace_back([t, &futures] {
            for (int i = 0; i < 50; i++) {
                // Each producer uses its own id, so only the order within one thread matters, and
                // its last secondary action is an enable.
                tr::secondary_disable_texture_pack("m" + std::to_string(t));
                tr::secondary_enable_texture_pack("m" + std::to_string(t));
            }
            futures[size_t(t)] = tr::set_user_texture_pack("/user" + std::to_string(t));
        });
    }
    for (std::thread& p : producers) {
        p.join();
    }
    // A single update has to drain all four producers: 50 pairs and one path each, 404 actions.
    // All four futures must complete, though only one user path can remain.
    update();
    for (auto& f : futures) {
        EXPECT_NO_THROW(f.get());
    }
    // Per producer, the last action wins: every secondary switch-off was lifted.
    EXPECT_TRUE(state.secondary_disabled_texture_packs.empty());
}

TEST(TexturePackOption, ShapeOfTheSpecialOption) {
    using namespace tolvak::config;
    auto option = [](const std::string& id, ConfigOptionType type, ConfigOptionDetails details) {
        ConfigOption o;
        o.id = id;
        o.type = type;
        o.details = std::move(details);
        return o;
    };
    ConfigOptionEnum two;
    two.options = {{0u, "Off"}, {1u, "On"}};
    // Copied from `two`, so the third entry is the only difference between the accepted and the
    // rejected enum.
    ConfigOptionEnum three = two;
    three.options.push_back({2u, "Maybe"});
    EXPECT_TRUE(tr::is_texture_pack_enable_config_option(
        option(tr::special_option_texture_pack_enabled, ConfigOptionType::Enum, two), true));
    EXPECT_FALSE(tr::is_texture_pack_enable_config_option(
        option(tr::special_option_texture_pack_enabled, ConfigOptionType::Enum, three), false));
    EXPECT_TRUE(tr::is_texture_pack_enable_config_option(
        option(tr::special_option_texture_pack_enabled, ConfigOptionType::Bool, ConfigOptionBool{}), true));
    EXPECT_FALSE(tr::is_texture_pack_enable_config_option(
        option(tr::special_option_texture_pack_enabled, ConfigOptionType::Number, ConfigOptionNumber{}), false));
    // A Bool has an accepted shape, so this rejection comes from the id alone.
    EXPECT_FALSE(
        tr::is_texture_pack_enable_config_option(option("other", ConfigOptionType::Bool, ConfigOptionBool{}), false));
}

} // namespace
