// UI utilities: the Steam Deck check (in child processes, since the first
// call decides for the process), colour blending and the focus pulse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core_test_support.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "tolvakui/widgets/ui_utils.hpp"

namespace tolvakui {
namespace {

// A null field and an empty one differ: null leaves the file or the variable out, while "" sets
// the variable to an empty value.
struct DeckCase {
    const char* label;
    const char* vendor_file; // contents; null: no file
    const char* variable;    // SteamDeck; null: unset
    bool deck;
};

// Either source alone is enough for a yes. The file must hold exactly "Valve", with or without a
// line feed after it, and the variable must be exactly "1", so "true" and "01" do not count.
const DeckCase deck_cases[] = {
    {"vendor Valve", "Valve\n", nullptr, true},
    {"vendor Valve without a line feed", "Valve", nullptr, true},
    {"vendor Valve with more words", "Valve Corporation\n", nullptr, false},
    {"vendor Valve with a trailing space", "Valve \n", nullptr, false},
    {"vendor valve in lower case", "valve\n", nullptr, false},
    {"another vendor", "LENOVO\n", nullptr, false},
    {"another vendor and SteamDeck=1", "LENOVO\n", "1", true},
    {"more words and SteamDeck=1", "Valve Corporation\n", "1", true},
    {"no file and SteamDeck=1", nullptr, "1", true},
    {"no file and SteamDeck=true", nullptr, "true", false},
    {"no file and SteamDeck=01", nullptr, "01", false},
    {"no file and SteamDeck empty", nullptr, "", false},
    {"no file and no variable", nullptr, nullptr, false},
};

class SteamDeck : public ::testing::TestWithParam<DeckCase> {};

// The child reports its answer as its exit status: 2 for a Deck, 3 for not.
TEST_P(SteamDeck, IsDecidedByTheVendorFileThenTheVariable) {
    const DeckCase& c = GetParam();
    const jorvo_test::TempFolder folder("tolvakui_vendor");
    const std::filesystem::path vendor = folder / "board_vendor";
    if (c.vendor_file != nullptr) {
        // The temporary stream closes at the end of this statement, so the contents are written
        // before the child looks for them.
        std::ofstream(vendor, std::ios::binary) << c.vendor_file;
    }
    const test::ChildResult result = test::run_in_child([&] {
        detail::set_board_vendor_path(vendor);
        if (c.variable != nullptr) {
            setenv("SteamDeck", c.variable, 1);
        } else {
            // A child inherits its parent's environment, so a SteamDeck set where the tests run
            // would otherwise reach this case.
            unsetenv("SteamDeck");
        }
        // _exit ends the child at once, without running exit handlers or flushing stdio buffers
        // copied from the parent. 2 and 3 stay clear of 0 and 1, the usual statuses for success
        // and failure.
        _exit(is_steam_deck() ? 2 : 3);
    });
    EXPECT_EQ(result.status, c.deck ? 2 : 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, SteamDeck, ::testing::ValuesIn(deck_cases));

// Both directions are tried. The first child answers yes and then loses both grounds for it; the
// second answers no and then gains SteamDeck=1. A fresh evaluation would flip either answer.
TEST(SteamDeckCache, TheFirstAnswerStaysWhateverChangesAfterIt) {
    const jorvo_test::TempFolder folder("tolvakui_vendor_cache");
    const std::filesystem::path vendor = folder / "board_vendor";
    std::ofstream(vendor, std::ios::binary) << "Valve\n";
    const test::ChildResult result = test::run_in_child([&] {
        detail::set_board_vendor_path(vendor);
        unsetenv("SteamDeck");
        const bool first = is_steam_deck();
        std::filesystem::remove(vendor);
        setenv("SteamDeck", "0", 1);
        const bool second = is_steam_deck();
        _exit(first && second ? 2 : 3);
    });
    EXPECT_EQ(result.status, 2);
    const test::ChildResult unset = test::run_in_child([] {
        detail::set_board_vendor_path("/nonexistent/board_vendor");
        unsetenv("SteamDeck");
        const bool first = is_steam_deck();
        setenv("SteamDeck", "1", 1);
        _exit(!first && !is_steam_deck() ? 2 : 3);
    });
    EXPECT_EQ(unset.status, 2);
}

TEST(LerpColor, BlendsEachChannelAndTruncates) {
    // Each channel, alpha included, is from + t x (to - from), cut to a whole number. At t = 0.999
    // that is 10 + 89.91 = 99.91, so 99; at 1.5 it is 10 + 135 = 145, since t is not clamped to 1.
    const struct {
        Color from, to;
        float t;
        Color expected;
    } cases[] = {
        // 127.5 truncates to 127.
        {{0, 0, 0, 255}, {255, 255, 255, 255}, 0.5f, {127, 127, 127, 255}},
        {{10, 20, 30, 40}, {110, 120, 130, 140}, 0.0f, {10, 20, 30, 40}},
        {{10, 20, 30, 40}, {110, 120, 130, 140}, 1.0f, {110, 120, 130, 140}},
        // 10 + 0.25 x 90 = 32.5.
        {{10, 10, 10, 10}, {100, 100, 100, 100}, 0.25f, {32, 32, 32, 32}},
        // Downwards: 200 + 0.3 x (50 - 200) = 155.
        {{200, 200, 200, 200}, {50, 50, 50, 50}, 0.3f, {155, 155, 155, 155}},
        // Up to t = 1 the result never passes the target; past it, it may.
        {{10, 10, 10, 10}, {100, 100, 100, 100}, 0.999f, {99, 99, 99, 99}},
        {{10, 10, 10, 10}, {100, 100, 100, 100}, 1.5f, {145, 145, 145, 145}},
        // With a 0 end the plain blend applies, past the ends too.
        {{0, 0, 0, 0}, {100, 100, 100, 100}, 1.5f, {150, 150, 150, 150}},
        {{100, 0, 100, 0}, {0, 100, 0, 100}, 0.5f, {50, 50, 50, 50}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lerp_color(c.from, c.to, c.t), c.expected) << "t " << c.t;
    }
}

// The blend factor is |2 x ms / period - 1|: 1 at the start, which is SecondaryL, 0 at 375 of 750,
// which is Secondary, and 1 again at the end. 750375 ms is a thousand periods and a half, so it
// gives the middle colour again.
TEST(PulseColor, IsATriangleWaveFromSecondaryLThroughSecondary) {
    const Color secondary = theme::get_theme_color(theme::color::Secondary);
    const Color light = theme::get_theme_color(theme::color::SecondaryL);
    EXPECT_EQ(detail::pulse_color_at(0, 750), light);
    EXPECT_EQ(detail::pulse_color_at(375, 750), secondary);
    EXPECT_EQ(detail::pulse_color_at(750, 750), light);
    EXPECT_EQ(detail::pulse_color_at(750 * 1000 + 375, 750), secondary);
    // A quarter of the way: t = |2 x 187.5 / 750 - 1| at 187 ms.
    const float t = std::fabs(2.0f * 187.0f / 750.0f - 1.0f);
    EXPECT_EQ(detail::pulse_color_at(187, 750), lerp_color(secondary, light, t));
    // The clock's reading goes through the same wave.
    const Color now = get_pulse_color(750);
    // The clock's reading cannot be foreseen, so the test only asks whether the colour is one that
    // some whole millisecond of a period gives.
    bool on_the_wave = false;
    for (std::uint64_t ms = 0; ms < 750; ms++) {
        on_the_wave |= detail::pulse_color_at(ms, 750) == now;
    }
    EXPECT_TRUE(on_the_wave);
}

} // namespace
} // namespace tolvakui
