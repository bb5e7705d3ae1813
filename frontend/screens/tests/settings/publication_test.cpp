// What other threads read of the settings: copies of options' applied
// values, written by the options' change callbacks on the thread that
// changes the configuration, read by any thread.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/game.hpp"
#include "tolvakui/screens/ui_config.hpp"

namespace {

namespace config = tolvakui::config;
using tolvak::config::Config;
using tolvak::config::ConfigValueVariant;
using tolvak::config::OptionChangeContext;

// What a reader sees after each step, with and without confirmation.
TEST(SettingsPublication, ReadersSeeLoadedAndAppliedValuesOnly) {
    jorvo_test::TempFolder folder("settings_publication");
    tolvak::register_config_path(folder.path());
    // Only the id "waits" has a file here, so the first pass, with id "direct", keeps its defaults
    // 2 and "agent" through load_config.
    jorvo_test::write_text(folder / "waits.json", R"({"scale": 3, "name": "stored"})");
    for (const bool confirmation : {false, true}) {
        SCOPED_TRACE(confirmation ? "with confirmation" : "without confirmation");
        Config tab("Tab", confirmation ? "waits" : "direct", confirmation);
        tab.add_number_option("scale", "Scale", "", 1, 8, 1, 0, false, 2);
        tab.add_string_option("name", "Name", "", "agent");
        config::PublishedValue<double> scale;
        config::PublishedValue<std::string> name;
        std::vector<OptionChangeContext> heard;
        // The reaction is attached to scale alone, so edits of name add nothing to heard.
        config::publish_option(tab, "scale", scale, [&](ConfigValueVariant, ConfigValueVariant, OptionChangeContext c) {
            heard.push_back(c);
        });
        config::publish_option(tab, "name", name);
        // publish_option fills the copy at once, so a reader gets the default 2 even before the
        // configuration is loaded. The reaction isn't called for this first fill, since heard has
        // no entry for it.
        EXPECT_EQ(scale.get(), 2.0) << "the value at declaration";
        EXPECT_EQ(name.get(), "agent");

        tab.load_config();
        EXPECT_EQ(scale.get(), confirmation ? 3.0 : 2.0) << "the file's value, or the default without a file";
        EXPECT_EQ(name.get(), confirmation ? "stored" : "agent");

        tab.set_option_value("scale", 5.0);
        tab.set_option_value("name", std::string("edited"));
        // With confirmation the edit to 5 arrives as a Temporary change and the copy stays at the
        // loaded 3. Without it the same call is Permanent and the copy becomes 5 at once.
        EXPECT_EQ(scale.get(), confirmation ? 3.0 : 5.0) << "an edit waiting for confirmation is not published";
        EXPECT_EQ(name.get(), confirmation ? "stored" : "edited");
        if (confirmation) {
            // Reverting reports one more Temporary change, and the copy keeps 3. The new edit to 6
            // then gives save_config something to apply, and only that step moves the copy.
            tab.revert_temp_config();
            EXPECT_EQ(scale.get(), 3.0) << "discarded";
            tab.set_option_value("scale", 6.0);
            tab.save_config();
            EXPECT_EQ(scale.get(), 6.0) << "applied";
        }
        // The option's own reaction still runs, for every kind of change.
        const std::vector<OptionChangeContext> expected =
            confirmation
                ? std::vector<OptionChangeContext>{OptionChangeContext::Load, OptionChangeContext::Temporary,
                                                   OptionChangeContext::Temporary, OptionChangeContext::Temporary,
                                                   OptionChangeContext::Permanent}
                : std::vector<OptionChangeContext>{OptionChangeContext::Permanent}; // no file to load
        // With confirmation the five entries for scale are the load of 3, the edit to 5, the
        // revert, the edit to 6 and the save. Without it the edit to 5 is the single entry.
        EXPECT_EQ(heard, expected);
    }
}

// One writer changes the configuration (as the UI thread does) while three
// other threads read the published copies; ThreadSanitizer watches.
TEST(SettingsPublication, ThreeThreadsReadWhileTheWriterChangesValues) {
    Config tab("General", "general", false);
    // The writer goes up to 2000, past the declared maximum of 100, and the test relies on
    // set_option_value publishing such values unclamped.
    tab.add_number_option("deadzone", "Deadzone", "", 0, 100, 1, 0, true, 0);
    tab.add_bool_option("invert", "Invert", "", false);
    tab.add_enum_option("mode", "Mode", "", {{0u, "A"}, {1u, "B"}}, 0);
    tab.add_string_option("label", "Label", "", "v0");
    config::PublishedValue<double> deadzone;
    config::PublishedValue<bool> invert;
    config::PublishedValue<uint32_t> mode;
    config::PublishedValue<std::string> label;
    config::publish_option(tab, "deadzone", deadzone);
    config::publish_option(tab, "invert", invert);
    config::publish_option(tab, "mode", mode);
    config::publish_option(tab, "label", label);

    constexpr int last = 2000;
    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; r++) {
        readers.emplace_back([&] {
            double previous = 0.0;
            int previous_label = 0;
            // A reader leaves only after it has seen both final values. They stay published once
            // the writer is done, so a slow reader still ends, but a lost last update would hang
            // the test instead of failing it.
            while (previous < last || previous_label < last) {
                // The two copies are read separately and may come from different rounds, such as 7
                // with "v6", so each is compared only with its own previous value.
                const double d = deadzone.get();
                const std::string l = label.get();
                // "v12" gives 12. A text without the leading v or without anything after it gives
                // -1, which is below any previous label and counts as a fault.
                const int n = l.size() > 1 && l[0] == 'v' ? std::stoi(l.substr(1)) : -1;
                // Values only grow, and each is one the writer wrote.
                if (d < previous || n < previous_label || d != static_cast<int>(d)) {
                    faults++;
                }
                (void)invert.get();
                (void)mode.get();
                previous = d;
                previous_label = n;
            }
        });
    }
    for (int i = 1; i <= last; i++) {
        tab.set_option_value("deadzone", static_cast<double>(i));
        tab.set_option_value("invert", i % 2 == 1);
        tab.set_option_value("mode", static_cast<uint32_t>(i % 2));
        // The last round is 2000, an even number, so invert ends false and mode ends 0, as the
        // checks after the joins expect.
        tab.set_option_value("label", "v" + std::to_string(i));
    }
    // The readers use the published copies and faults by reference, so they must end before the
    // totals are checked and these locals go away.
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(deadzone.get(), last);
    EXPECT_FALSE(invert.get());
    EXPECT_EQ(mode.get(), 0u);
}

} // namespace
