// The mod menu's tests in the UI runtime headless: a test context on top, a
// clock of the test's for the spacers, and (ModMenuOfGame) mod folders in a
// temporary configuration folder for the mod game "jorvo".
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/mods.hpp"
#include "runtime_support.hpp"
#include "shown_text.hpp"
#include "tolvakui/screens/ui_mod_menu.hpp"
#include "tolvakui/widgets/ui_utils.hpp"

namespace tolvakui::test {

inline std::chrono::nanoseconds clock_now{0};
inline std::chrono::nanoseconds test_clock() { return clock_now; }

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class ModMenuTest : public UiRuntime {
protected:
    void SetUp() override {
        UiRuntime::SetUp();
        detail::set_clock(test_clock);
        clock_now = std::chrono::seconds(1);
        context = show_test_context();
    }
    void TearDown() override {
        update_game_mod_id("");
        detail::set_clock(nullptr);
        // The menu goes with its context.
        UiRuntime::TearDown();
        EXPECT_EQ(mod_menu, nullptr);
        // The modal's context went with the UI.
        mod_config_modal = nullptr;
        tolvak::register_config_path({});
    }
    void in_context(const std::function<void()>& f) {
        context.open();
        f();
        context.close();
    }
    template <class T, class... Args>
    T* make(Args&&... args) {
        T* element = nullptr;
        in_context([&] { element = make_element<T>(context.get_root_element(), std::forward<Args>(args)...); });
        return element;
    }
    // One frame after the clock moved by `step`.
    void tick(std::chrono::nanoseconds step) {
        clock_now += step;
        frame(step.count());
    }

    ContextId context;
};

class ModMenuOfGame : public ModMenuTest {
protected:
    void SetUp() override {
        ModMenuTest::SetUp();
        tolvak::GameEntry game;
        game.display_name = "Demo";
        game.game_id = u8"demo.mods";
        game.mod_game_id = "jorvo";
        tolvak::register_game(game);
        tolvak::register_config_path(app());
        std::filesystem::create_directories(mods());
        tolvak::mods::initialize_mods();
    }
    std::filesystem::path app() const { return folder.path() / "app"; }
    std::filesystem::path mods() const { return app() / "mods"; }
    static nlohmann::json manifest_of(const std::string& id) {
        return {{"game_id", "jorvo"},
                {"id", id},
                {"display_name", "Mod " + id},
                {"short_description", "About " + id},
                {"version", "1.0.0"},
                {"authors", {"Tester"}},
                {"minimum_tolvak_version", "0.0.0"}};
    }
    // A mod folder; with code it cannot be switched while a game runs; with
    // options it has a configuration schema of them.
    void write_mod(const std::string& id, bool with_thumbnail = false, bool with_code = false,
                   const nlohmann::json& options = nullptr) {
        nlohmann::json manifest = manifest_of(id);
        if (!options.is_null()) {
            manifest["config_schema"] = {{"options", options}};
        }
        write_file(mods() / id / "mod.json", manifest.dump());
        if (with_thumbnail) {
            write_file(mods() / id / "thumb.png", "picture of " + id);
        }
        if (with_code) {
            write_file(mods() / id / "mod_syms.bin", "symbols of " + id);
        }
    }
    ModMenu* build() {
        tolvak::mods::scan_mods();
        update_game_mod_id("jorvo");
        return make<ModMenu>();
    }
    std::vector<std::string> row_names(ModMenu* menu) {
        std::vector<std::string> names;
        for (ModEntryButton* row : menu->get_rows()) {
            names.push_back(shown_text(row->get_view()->get_name_label()));
        }
        return names;
    }

    jorvo_test::TempFolder folder{"mod_menu"};
};

} // namespace tolvakui::test
