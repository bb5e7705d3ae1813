// The sound tab: its one option, the file of a fresh folder, a stored
// volume and the copy the audio output reads. The registry lives for the
// program, so every test runs in a fresh process of its own.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <variant>

#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"
#include "jq_view.hpp"
#include "libtolvak/game.hpp"
#include "tolvakui/screens/app_services.hpp"

namespace {

namespace config = tolvakui::config;
using tolvakui::test::jq_view;

void before_and_after_reading(const std::string& stored, const std::string& expected_file, double expected_volume) {
    const std::string refusal = "sound config has not been created yet. Call create_sound_tab() first.";
    EXPECT_EQ(jorvo_test::runtime_error_of([] { config::sound::get_main_volume(); }), refusal);
    EXPECT_EQ(jorvo_test::runtime_error_of([] { config::get_sound_config(); }), refusal);

    jorvo_test::TempFolder folder("sound_tab");
    tolvak::register_config_path(folder.path());
    if (!stored.empty()) {
        jorvo_test::write_text(folder / "sound.json", stored);
    }
    tolvak::config::Config* sound = config::create_sound_tab(config::sound::tab_name);
    EXPECT_EQ(&config::get_sound_config(), sound);
    ASSERT_EQ(sound->get_config_schema().options.size(), 1u);
    const tolvak::config::ConfigOption& option = sound->get_option("main_volume");
    EXPECT_EQ(option.name, "Main Volume");
    EXPECT_EQ(option.description, "Controls the main volume of the game.");
    const auto& number = std::get<tolvak::config::ConfigOptionNumber>(option.details);
    EXPECT_EQ(std::make_tuple(number.min, number.max, number.step, number.percent, number.default_value),
              std::make_tuple(0.0, 100.0, 1.0, true, 100.0));

    config::finalize();
    EXPECT_EQ(jq_view(folder / "sound.json"), expected_file);
    EXPECT_EQ(config::sound::get_main_volume(), expected_volume);
    // A change on the options page reaches the audio output's copy.
    sound->set_option_value("main_volume", 30.0);
    EXPECT_EQ(config::sound::get_main_volume(), 30.0);
}

TEST(SoundTab, AFreshFolderGetsTheFullVolume) {
    JORVO_EXPECT_IN_FRESH_PROCESS(before_and_after_reading("", R"({"main_volume":100})", 100.0));
}

TEST(SoundTab, AStoredVolumeIsRead) {
    JORVO_EXPECT_IN_FRESH_PROCESS(before_and_after_reading(R"({"main_volume": 55})", R"({"main_volume":55})", 55.0));
}

} // namespace
