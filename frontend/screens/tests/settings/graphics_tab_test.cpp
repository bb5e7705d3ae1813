// The graphics tab and the hand-over of its settings, seen from the
// renderer's side: the OS layer's own set_graphics_config queues each
// record for its graphics thread, where a recording renderer context writes
// down every record it receives. Each case runs in a process of its own
// (the registry lives for the program), on a fresh configuration folder
// whose files jq reads back.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "guest_harness.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"
#include "jq_view.hpp"
#include "kavrun/events.hpp"
#include "kavrun/kavrun.hpp"
#include "libtolvak/game.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/input_types.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config_tab_graphics.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/screens/settings.hpp"

namespace {

namespace config = tolvakui::config;
namespace graphics = tolvakui::config::graphics;
using kavrun_test::RecordingRenderer;
using tolvak::config::Config;
using tolvakui::test::jq_view;

// A settings record as the recording context writes it down; the defaults
// are the tab's own.
struct Record {
    // The numbers are the values of the options' entries, not positions in a list: res 2 is Auto,
    // wm 0 is Windowed, ar 1 is Expand, msaa 1 is 2X, rr 1 is Display and hpfb 2 is Off. Tests
    // start from these and change the members their steps touch. On a Steam Deck the default of wm
    // is 1, which the test of the defaults sets itself.
    int dev = 0, res = 2, wm = 0, hr = 1, api = 0, ar = 1, msaa = 1, rr = 1, hpfb = 2, lighting = 0, rr_manual = 60,
        ds = 0;
    // Has to match the recording renderer's line character for character, the order and the
    // spacing included, since records are compared as strings.
    std::string text() const {
        std::ostringstream out;
        out << "dev=" << dev << " res=" << res << " wm=" << wm << " hr=" << hr << " api=" << api << " ar=" << ar
            << " msaa=" << msaa << " rr=" << rr << " hpfb=" << hpfb << " lighting=" << lighting
            << " rr_manual=" << rr_manual << " ds=" << ds;
        return out.str();
    }
};

// The textures and hud numbers are entry values, as in Record. The context tells an applied
// change, "permanent", from one that is still open, "preview".
std::string apply_line(int textures, int hud, const char* context) {
    return "JORVO_GRAPHICS_APPLY textures=" + std::to_string(textures) + " hud=" + std::to_string(hud) +
           " context=" + context;
}

// The lines the hand-over writes to standard error since the last call.
class ApplyLines {
public:
    // GoogleTest allows one capture of standard error at a time in a process, so no two of these
    // objects may live together. It has to exist before the step whose lines are wanted; start()
    // already writes one.
    ApplyLines() { testing::internal::CaptureStderr(); }
    // Ends the capture that the constructor or the last take() began and drops what is left in it.
    ~ApplyLines() { (void)testing::internal::GetCapturedStderr(); }
    std::vector<std::string> take() {
        // Reading the text ends the capture, so a new one begins at once to keep collecting for
        // the next call. Each call therefore returns just the lines since the one before it.
        const std::string text = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            // Other output may share the stream. rfind with position 0 matches at the start of the
            // line alone, so a line that merely contains the word is left out.
            if (line.rfind("JORVO_GRAPHICS_APPLY", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
};

// Filled by the callback below, which the tab is given at its creation, and guarded by the mutex
// for writing and reading. Nothing clears it: a test that compares the whole list counts on its
// own process starting with an empty one.
std::vector<bool> texture_choices;
std::mutex texture_choices_mutex;
void record_texture_choice(bool enhanced) {
    std::lock_guard lock{texture_choices_mutex};
    texture_choices.push_back(enhanced);
}

// Tests reach the tab through start(), or create it themselves when they need to look at it before
// the files are read. The bodies run in a process of their own, since both the tab and the
// renderer's records last as long as the process.
class GraphicsTab : public kavrun_test::OsFixture {
protected:
    // The tab in a fresh folder (with a settings file when given), the
    // renderer on its thread, then the one reading of the files.
    Config& start(const std::string& stored = "", bool pack_available = false) {
        // The folder is registered and the file is in place before the tab is created, so that
        // creation and the later reading both see the state the test asked for.
        tolvak::register_config_path(folder);
        if (!stored.empty()) {
            jorvo_test::write_text(folder / "graphics.json", stored);
        }
        Config& tab =
            *config::create_graphics_tab(config::graphics::tab_name, {}, record_texture_choice, pack_available);
        // The renderer's factory is registered before init_events() sets the graphics side going,
        // and finalize() comes last because reading the files already hands records over, which
        // the recording renderer has to be there to receive.
        kavrun::set_callbacks({}, {RecordingRenderer::create, nullptr}, {}, {}, {}, {}, {}, {});
        kavrun::init_events(rdram(), nullptr);
        config::finalize();
        return tab;
    }

    // The records the renderer has received, once there are n of them.
    std::vector<std::string> records(std::size_t n) {
        // An expectation and not an assertion, because the method returns a value. After a timeout
        // the caller still compares what did arrive, which shows the missing record.
        EXPECT_TRUE(RecordingRenderer::configs.wait_for(n)) << "fewer than " << n << " records";
        // A record too many would arrive right after the expected ones.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Returns the whole history of the process, not just what is new. The counts in a test
        // therefore keep rising, and back() is the latest record once the expected number has
        // come.
        return RecordingRenderer::configs.entries();
    }

    std::string file() { return jq_view(folder / "graphics.json"); }

    // The position of an option depends on the tab's layout, so tests look it up by key. at()
    // throws for an unknown key instead of giving the index of another option.
    static std::size_t index_of(const Config& tab, const std::string& key) {
        return tab.get_config_schema().options_by_id.at(key);
    }

    // A case that runs several processes gives each a folder of its own.
    const jorvo_test::TempFolder own_folder{"graphics_tab"};
    // The path that start() and file() use. It is declared after own_folder because it is
    // initialised from it. Tests with several rows point it at a folder of the row before they
    // start the row's process.
    std::filesystem::path folder = own_folder.path();
};

// Members stand in alphabetical order and enums are written as keys, except the downsampling,
// which is a number. Tests derive their expected files by replacing a piece of this text, so the
// pieces they search for must stay in it, and "Windowed" must occur just once.
const char* const default_file =
    R"({"api_option":"Auto","ar_option":"Expand","developer_mode":false,"ds_option":0,"hpfb_option":"Off",)"
    R"("hr_option":"Clamp16x9","lighting_option":"Original","msaa_option":"MSAA2X","res_option":"Auto",)"
    R"("rr_manual_value":60,"rr_option":"Display","wm_option":"Windowed"})";

// Ends right before the number, so a test adds the rate, "hz" and the closing tag to get the full
// description.
const std::string framerate_text_start =
    "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you have issues "
    "with <tolvak-color primary>Display</tolvak-color> mode while using an external frame limiter, use "
    "<tolvak-color primary>Manual</tolvak-color> mode instead and configure it to that same frame limit.<br /><br "
    "/><tolvak-color primary>Detected display refresh rate: ";

TEST_F(GraphicsTab, EveryOperationRefusesBeforeTheTabExists) {
    in_own_process([] {
        const std::string refusal = "Graphics config has not been created yet. Call create_graphics_tab() first.";
        using tolvak::config::OptionChangeContext;
        // The arguments are ordinary values, so the refusal can come from nothing but the absent
        // tab. The list covers reading, applying, toggling and the reports from the device and the
        // texture service.
        const std::vector<std::pair<const char*, std::function<void()>>> operations = {
            {"get_graphics_config", [] { config::get_graphics_config(); }},
            {"apply_graphics_config", [] { config::apply_graphics_config(OptionChangeContext::Permanent); }},
            {"determine_downsampling_display",
             [] {
                 config::determine_downsampling_display(kavrun::renderer::Resolution::Auto,
                                                        OptionChangeContext::Permanent);
             }},
            {"toggle_fullscreen", [] { graphics::toggle_fullscreen(); }},
            {"toggle_modern_lighting", [] { graphics::toggle_modern_lighting(); }},
            {"update_msaa_supported", [] { graphics::update_msaa_supported(true, 2); }},
            {"update_refresh_rate", [] { graphics::update_refresh_rate(144); }},
            {"set_enhanced_textures", [] { graphics::set_enhanced_textures(false); }},
            {"set_texture_pack_available", [] { graphics::set_texture_pack_available(true); }},
        };
        for (const auto& [name, operation] : operations) {
            EXPECT_EQ(jorvo_test::runtime_error_of(operation), refusal) << name;
        }
    });
}

// A fresh folder: the options and their entries, the file of defaults, and
// one record of the stored values for the renderer. Only the window mode
// depends on the machine.
TEST_F(GraphicsTab, AFreshFolderGetsTheDefaultsAndTheRendererOneRecord) {
    for (const bool deck : {false, true}) {
        SCOPED_TRACE(deck ? "Steam Deck" : "elsewhere");
        const jorvo_test::TempFolder row_folder{"graphics_tab"};
        // Set before the process is started, so that the body, which works on this fixture, uses
        // the row's folder.
        folder = row_folder.path();
        in_own_process([this, deck] {
            // A SteamDeck variable in the tester's environment must not decide the row; the vendor
            // file written next is meant to do that. It has to be in place before start(), because
            // the window mode's default is chosen with the tab.
            unsetenv("SteamDeck");
            jorvo_test::write_text(folder / "board_vendor", deck ? "Valve\n" : "Other Corp\n");
            tolvakui::detail::set_board_vendor_path(folder / "board_vendor");
            // Created before start() so that the line of the first hand-over is captured.
            ApplyLines lines;
            const Config& tab = start();

            // One row per option in the order of the schema. The last column sums up the type, the
            // range or entries and the default in one string, with the default after the equals
            // sign, so one comparison covers them all.
            struct Option {
                const char* key;
                const char* name;
                bool hidden;
                const char* entries; // value:key:name, or the number's range
            } const options[] = {
                {"developer_mode", "Dev Mode", true, "bool false"},
                {"res_option", "Resolution", false, "0:Original:Original 1:Original2x:Original 2x 2:Auto:Auto =2"},
                {"ds_option", "Downsampling Quality", false, "0:Off:Off 2:2x:2x 4:4x:4x =0"},
                {"ar_option", "Aspect Ratio", false, "0:Original:Original 1:Expand:Expand =1"},
                {"wm_option", "Window Mode", false,
                 deck ? "0:Windowed:Windowed 1:Fullscreen:Fullscreen =1"
                      : "0:Windowed:Windowed 1:Fullscreen:Fullscreen =0"},
                {"rr_option", "Framerate", false, "0:Original:Original 1:Display:Display 2:Manual:Manual =1"},
                {"rr_manual_value", "", false, "20..240 step 1 precision 0 percent 0 =60"},
                {"msaa_option", "MS Anti-Aliasing", false, "0:None:None 1:MSAA2X:2X 2:MSAA4X:4X =1"},
                {"lighting_option", "Modern Textures", false, "0:Original:Original 1:Modern:Enhanced =0"},
                {"hr_option", "HUD Placement", false, "0:Original:Original 1:Clamp16x9:16:9 2:Expand:Expand =1"},
                {"api_option", "Graphics API", true, "0:Auto:Auto 2:Vulkan:Vulkan =0"},
                {"hpfb_option", "High Precision Framebuffer", true, "0:Auto:Auto 1:On:On 2:Off:Off =2"},
            };
            const auto& schema = tab.get_config_schema().options;
            // Stops here when the counts differ, because the loop indexes both lists with the same
            // number.
            ASSERT_EQ(schema.size(), std::size(options));
            for (std::size_t i = 0; i < schema.size(); ++i) {
                SCOPED_TRACE(options[i].key);
                EXPECT_EQ(schema[i].id, options[i].key);
                EXPECT_EQ(schema[i].name, options[i].name);
                EXPECT_EQ(schema[i].hidden, options[i].hidden);
                // Builds the text of the table's last column from the option's actual type.
                // Downsampling gives "0:Off:Off 2:2x:2x 4:4x:4x =0", where the values skip 1 and
                // 3. An option of a type not handled here leaves the text empty and fails the
                // comparison.
                std::ostringstream entries;
                if (const auto* e = std::get_if<tolvak::config::ConfigOptionEnum>(&schema[i].details)) {
                    for (const auto& entry : e->options) {
                        entries << entry.value << ":" << entry.key << ":" << entry.name << " ";
                    }
                    entries << "=" << e->default_value;
                } else if (const auto* n = std::get_if<tolvak::config::ConfigOptionNumber>(&schema[i].details)) {
                    entries << n->min << ".." << n->max << " step " << n->step << " precision " << n->precision
                            << " percent " << n->percent << " =" << n->default_value;
                } else if (const auto* b = std::get_if<tolvak::config::ConfigOptionBool>(&schema[i].details)) {
                    entries << "bool " << (b->default_value ? "true" : "false");
                }
                EXPECT_EQ(entries.str(), options[i].entries);
            }
            // No refresh rate has been reported yet, so the description starts out with 60.
            EXPECT_EQ(tab.get_option(std::string("rr_option")).description,
                      framerate_text_start + "60hz</tolvak-color>");
            // Fixes the length of the text above, so that an accidental edit of the long literal
            // is noticed on its own.
            EXPECT_EQ(framerate_text_start.size(), 370u);

            std::string expected_file = default_file;
            if (deck) {
                // "Windowed" has eight letters, the number of characters that are replaced.
                expected_file.replace(expected_file.find("Windowed"), 8, "Fullscreen");
            }
            EXPECT_EQ(file(), expected_file);
            Record stored;
            stored.wm = deck ? 1 : 0;
            // Exactly one record is expected when there was no file to read; a stored file brings
            // more, as the test of the dependent options shows.
            EXPECT_EQ(records(1), std::vector<std::string>{stored.text()});
            EXPECT_EQ(lines.take(), std::vector<std::string>{apply_line(0, 1, "permanent")});
        });
    }
}

// The downsampling option is stored as a number; only 2 and 4 are read.
TEST_F(GraphicsTab, TheDownsamplingFactorIsReadAsANumber) {
    in_own_process([this] {
        // The resolution is Original because downsampling is not available at Auto, and its
        // details would then say so instead of naming the two sizes.
        Config& tab = start(R"({"res_option": "Original"})");
        // The member is raw JSON text, so a row can hold a string, a fraction or a negative
        // number. The details follow from the original height of 240 lines: factor 4 gives 4 x 240
        // = 960p, factor 2 gives 480p. Whatever reads as 0 has no details.
        struct Case {
            const char* member; // "" leaves the member out
            std::uint32_t read;
            const char* details;
        } const cases[] = {
            {R"("4")", 0, ""},
            {"3", 0, ""},
            {"4", 4, "Rendered in 960p and scaled to 240p"},
            {"2", 2, "Rendered in 480p and scaled to 240p"},
            {"0", 0, ""},
            {"", 0, ""},
            {"4.0", 0, ""},
            {"-4", 0, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("ds_option ") + c.member);
            // Puts the comma in front of the member, so leaving it out still gives valid JSON. The
            // row "4" becomes {"res_option": "Original", "ds_option": 4}.
            const std::string member = *c.member == '\0' ? "" : std::string(R"(, "ds_option": )") + c.member;
            jorvo_test::write_text(folder / "graphics.json", R"({"res_option": "Original")" + member + "}");
            // Reads the rewritten file into the same tab, so values of the row before are still
            // there. The row "0" follows "2" and has to replace it.
            tab.load_config();
            EXPECT_EQ(std::get<std::uint32_t>(tab.get_option_value("ds_option")), c.read);
            EXPECT_EQ(tab.get_enum_option_details(index_of(tab, "ds_option")), c.details);
            // Saving turns whatever was stored into the number that was read: a file with 3 or 4.0
            // comes back with 0.
            tab.save_config();
            std::string expected_file = default_file;
            // The lengths match the pieces searched for: 13 characters for the downsampling member
            // with its 0, and 19 for the resolution member with "Auto".
            expected_file.replace(expected_file.find(R"("ds_option":0)"), 13,
                                  R"("ds_option":)" + std::to_string(c.read));
            expected_file.replace(expected_file.find(R"("res_option":"Auto")"), 19, R"("res_option":"Original")");
            EXPECT_EQ(file(), expected_file);
        }
    });
}

// Choices that other options depend on, made and not yet applied: nothing
// of them reaches the renderer.
TEST_F(GraphicsTab, DependentOptionsFollowTheChoicesBeforeApply) {
    in_own_process([this] {
        Config& tab = start(R"({"res_option": "Original", "ds_option": 2, "rr_option": "Display"})");
        const std::size_t ds = index_of(tab, "ds_option");
        const std::size_t manual = index_of(tab, "rr_manual_value");
        // The last three columns are the state expected after the step. Only the option named by
        // the key is set, so the steps build on each other and their order matters.
        struct Step {
            const char* key;
            std::uint32_t value;
            bool ds_disabled;
            const char* ds_details;
            bool manual_hidden;
        } const steps[] = {
            {nullptr, 0, false, "Rendered in 480p and scaled to 240p", true}, // as read
            {"res_option", 2, true, "Downsampling is not available at auto resolution", true},
            {"res_option", 0, false, "Rendered in 480p and scaled to 240p", true},
            {"ds_option", 4, false, "Rendered in 960p and scaled to 240p", true},
            {"res_option", 1, false, "Rendered in 4K and scaled to 480p", true},
            {"ds_option", 2, false, "Rendered in 960p and scaled to 480p", true},
            {"ds_option", 0, false, "", true},
            {"rr_option", 2, false, "", false},
            {"rr_option", 0, false, "", true},
            {"rr_option", 2, false, "", false},
            {"rr_option", 1, false, "", true},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.key != nullptr ? step.key : "read") + " " + std::to_string(step.value));
            // The first step has no key and checks the state as it was read from the file.
            if (step.key != nullptr) {
                tab.set_option_value(step.key, step.value);
            }
            EXPECT_EQ(tab.is_config_option_disabled(ds), step.ds_disabled);
            EXPECT_EQ(tab.get_enum_option_details(ds), step.ds_details);
            EXPECT_EQ(tab.is_config_option_hidden(manual), step.manual_hidden);
        }
        // Shows that the steps are still open choices. The expected records below therefore carry
        // the file's resolution 0 and factor 2, not the last choices made.
        EXPECT_TRUE(tab.is_dirty());
        Record stored;
        stored.res = 0;
        stored.ds = 2;
        // Reading the file hands the stored values over from the textures' and
        // the HUD's callbacks and from the load hook.
        EXPECT_EQ(records(3), std::vector<std::string>(3, stored.text())) << "only the records of the file as read";
    });
}

// What the device offers, as the renderer context reports it.
TEST_F(GraphicsTab, MultisamplingFollowsTheDevice) {
    // With sample positions, an entry is disabled when its value is above the highest level
    // reported: at 1, None and 2X can be chosen and 4X, value 2, cannot. A level of 3, beyond the
    // last entry, disables nothing. Without sample positions the whole row is disabled and
    // explained, whatever the level, and the single entries stay unmarked.
    struct Case {
        bool sample_positions;
        int highest;
        bool option_disabled;
        std::vector<bool> entry_disabled; // None, 2X, 4X
        const char* details;
    } const cases[] = {
        {true, 0, false, {false, true, true}, ""},
        {true, 1, false, {false, false, true}, ""},
        {true, 2, false, {false, false, false}, ""},
        {true, 3, false, {false, false, false}, ""},
        {false, 0, true, {false, false, false}, "Not available (missing sample positions support)"},
        {false, 2, true, {false, false, false}, "Not available (missing sample positions support)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sample_positions ? "sample positions" : "no sample positions") + ", highest " +
                     std::to_string(c.highest));
        const jorvo_test::TempFolder row_folder{"graphics_tab"};
        folder = row_folder.path();
        in_own_process([this, &c] {
            Config& tab = start(R"({"msaa_option": "MSAA4X"})");
            // Called directly in place of the renderer's report, and after start(), so the stored
            // 4X has been read before the device's limits arrive.
            graphics::update_msaa_supported(c.sample_positions, c.highest);
            const std::size_t msaa = index_of(tab, "msaa_option");
            EXPECT_EQ(tab.is_config_option_disabled(msaa), c.option_disabled);
            for (std::uint32_t value = 0; value < 3; ++value) {
                EXPECT_EQ(tab.get_enum_option_disabled(msaa, value), c.entry_disabled[value]) << "entry " << value;
            }
            EXPECT_EQ(tab.get_enum_option_details(msaa), c.details);
            // The limit changes what can be chosen, not the stored choice: 4X remains in the
            // configuration even on a device that reports level 0.
            EXPECT_EQ(std::get<std::uint32_t>(tab.get_option_value("msaa_option")), 2u) << "the stored level stays";
        });
    }
}

TEST_F(GraphicsTab, TheDetectedRefreshRateIsInBothFramerateDescriptions) {
    in_own_process([this] {
        Config& tab = start();
        graphics::update_refresh_rate(144);
        // Spelled out in full instead of being built from the shared beginning, so this test also
        // checks that text independently.
        const std::string expected =
            "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you have "
            "issues with <tolvak-color primary>Display</tolvak-color> mode while using an external frame limiter, use "
            "<tolvak-color primary>Manual</tolvak-color> mode instead and configure it to that same frame limit.<br "
            "/><br /><tolvak-color primary>Detected display refresh rate: 144hz</tolvak-color>";
        EXPECT_EQ(tab.get_option(std::string("rr_option")).description, expected);
        EXPECT_EQ(tab.get_option(std::string("rr_manual_value")).description, expected);
        // The tab's two descriptions and the public function have to give the same text for the
        // same rate.
        EXPECT_EQ(config::get_framerate_text(144), expected);
    });
}

// One record per hand-over: previews of the HUD placement, the applied
// values on Apply (the frame rate truncated), the old value on revert, and
// a textures choice without a pack snapping back without asking for the
// pack.
TEST_F(GraphicsTab, EachHandOverSendsOneRecordOfTheRightLayer) {
    in_own_process([this] {
        ApplyLines lines;
        Config& tab = start();
        const std::string defaults = Record{}.text();
        // Follows the values applied so far. A preview is a copy of it with the HUD member
        // changed, since the other open choices must not show in a preview.
        Record applied;
        EXPECT_EQ(records(1), std::vector<std::string>{defaults});
        EXPECT_EQ(lines.take(), std::vector<std::string>{apply_line(0, 1, "permanent")});

        // The HUD placement is handed over as soon as it is chosen, without a save, so one more
        // record and one "preview" line are due.
        tab.set_option_value("hr_option", std::uint32_t{2});
        Record preview = applied;
        preview.hr = 2;
        EXPECT_EQ(records(2).back(), preview.text());
        EXPECT_EQ(lines.take(), std::vector<std::string>{apply_line(0, 2, "preview")});

        tab.set_option_value("rr_option", std::uint32_t{2});
        // The fraction is there to be cut off: 75.9 has to arrive as 75, not 76, both in the
        // record and in the file.
        tab.set_option_value("rr_manual_value", 75.9);
        tab.set_option_value("ar_option", std::uint32_t{0});
        // Still two records after three more changes. records() also waits a moment after the
        // second one, which gives an unwanted third time to show up.
        EXPECT_EQ(records(2).size(), 2u) << "other choices wait for Apply";
        EXPECT_TRUE(lines.take().empty());

        // Apply: the HUD placement's change, then the save.
        tab.save_config();
        applied.hr = 2;
        applied.rr = 2;
        applied.rr_manual = 75;
        applied.ar = 0;
        // Two equal records are due on Apply. Both already carry all the applied values, framerate
        // and aspect ratio included, so the renderer does not see a mixture of old and new ones.
        EXPECT_EQ(records(4), (std::vector<std::string>{defaults, preview.text(), applied.text(), applied.text()}));
        EXPECT_EQ(lines.take(),
                  (std::vector<std::string>{apply_line(0, 2, "permanent"), apply_line(0, 2, "permanent")}));
        EXPECT_EQ(file(), R"({"api_option":"Auto","ar_option":"Original","developer_mode":false,"ds_option":0,)"
                          R"("hpfb_option":"Off","hr_option":"Expand","lighting_option":"Original",)"
                          R"("msaa_option":"MSAA2X","res_option":"Auto","rr_manual_value":75,"rr_option":"Manual",)"
                          R"("wm_option":"Windowed"})");

        // A preview discarded: the renderer gets the old value back.
        tab.set_option_value("hr_option", std::uint32_t{0});
        // Starts from the values just applied, not from the defaults, so rr 2, rr_manual 75 and ar
        // 0 have to stay in the preview.
        preview = applied;
        preview.hr = 0;
        EXPECT_EQ(records(5).back(), preview.text());
        // Going back is a hand-over too, with the context "preview": the record equals the applied
        // one, but nothing was stored.
        tab.revert_temp_config();
        EXPECT_EQ(records(6).back(), applied.text());
        EXPECT_EQ(lines.take(), (std::vector<std::string>{apply_line(0, 0, "preview"), apply_line(0, 2, "preview")}));

        // "Enhanced" without a pack.
        tab.set_option_value("lighting_option", std::uint32_t{1});
        EXPECT_EQ(records(7).back(), applied.text());
        EXPECT_EQ(lines.take(), std::vector<std::string>{apply_line(0, 2, "preview")});
        EXPECT_EQ(std::get<std::uint32_t>(tab.get_temp_option_value("lighting_option")), 0u);
        EXPECT_EQ(std::get<std::uint32_t>(tab.get_option_value("lighting_option")), 0u);
        EXPECT_FALSE(tab.is_dirty());
        std::lock_guard lock{texture_choices_mutex};
        EXPECT_EQ(texture_choices, std::vector<bool>{false}) << "the pack is never asked for";
    });
}

// F11 applies the window mode at once and stores it, while another choice
// of the tab waits for Apply.
TEST_F(GraphicsTab, FullscreenTogglesApplyAtOnceAndKeepOtherChoicesWaiting) {
    in_own_process([this] {
        ApplyLines lines;
        Config& tab = start();
        // An open choice made before the toggles. It has to stay out of their records and files,
        // which is why applied.ar keeps its default below.
        tab.set_option_value("ar_option", std::uint32_t{0});
        Record applied;
        // The first toggle goes from Windowed to Fullscreen and the second one back. With the
        // record of the start that makes two and then three records.
        for (const int mode : {1, 0}) {
            SCOPED_TRACE("to window mode " + std::to_string(mode));
            graphics::toggle_fullscreen();
            applied.wm = mode;
            EXPECT_EQ(records(mode == 1 ? 2 : 3).back(), applied.text());
            // The aspect ratio stays "Expand" in the expected file: the toggle writes the window
            // mode and not the choice that is waiting.
            std::string expected_file = default_file;
            if (mode == 1) {
                expected_file.replace(expected_file.find("Windowed"), 8, "Fullscreen");
            }
            EXPECT_EQ(file(), expected_file);
            EXPECT_EQ(std::get<std::uint32_t>(tab.get_temp_option_value("ar_option")), 0u);
            EXPECT_TRUE(tab.is_dirty()) << "the aspect ratio still waits";
        }
        // One line from the start and one from each toggle. All of them are "permanent", since a
        // toggle is applied and not previewed.
        const std::vector<std::string> expected(3, apply_line(0, 1, "permanent"));
        EXPECT_EQ(lines.take(), expected);
    });
}

// Without a pack, the note on the "Modern Textures" row names the binding
// that opens the settings on the device in use: the Steam Deck's R4, the
// keyboard's menu key, the controller's menu button; the settings' name when
// nothing is bound. Opening the settings names it again.
TEST_F(GraphicsTab, TheMissingPackNoteNamesTheMenuBindingOfTheDeviceInUse) {
    namespace profiles = tolvakinput::profiles;
    using tolvakinput::InputField;
    using tolvakinput::InputKind;
    const InputField escape{static_cast<std::uint32_t>(InputKind::Keyboard), SDL_SCANCODE_ESCAPE};
    const InputField start_button{static_cast<std::uint32_t>(InputKind::ControllerButton), SDL_CONTROLLER_BUTTON_START};
    // The two menu bindings are set in all rows, so the note shows which one was picked. On the
    // Steam Deck it is R4 although Start is bound, and an empty binding on the device in use gives
    // "Settings" even though the keyboard has Escape.
    const struct {
        const char* label;
        bool deck;
        bool controller_in_use;
        InputField keyboard_menu;
        InputField controller_menu;
        const char* note;
    } rows[] = {
        {"Steam Deck", true, true, escape, start_button, "Generate HD Textures in R4 > Graphics to enable Enhanced."},
        {"keyboard", false, false, escape, start_button,
         "Generate HD Textures in Escape > Graphics to enable Enhanced."},
        {"controller", false, true, escape, start_button,
         "Generate HD Textures in Start > Graphics to enable Enhanced."},
        {"controller without a menu button",
         false,
         true,
         escape,
         {},
         "Generate HD Textures in Settings > Graphics to enable Enhanced."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const jorvo_test::TempFolder row_folder{"graphics_tab"};
        folder = row_folder.path();
        in_own_process([this, &row] {
            unsetenv("SteamDeck");
            jorvo_test::write_text(folder / "board_vendor", row.deck ? "Valve\n" : "Other Corp\n");
            tolvakui::detail::set_board_vendor_path(folder / "board_vendor");
            // The defaults come first and the row's bindings are laid over them; the other way
            // round the defaults could replace the row's.
            profiles::initialize_input_bindings();
            profiles::set_input_binding(profiles::get_sp_keyboard_profile_index(), tolvakinput::GameInput::TOGGLE_MENU,
                                        0, row.keyboard_menu);
            profiles::set_input_binding(profiles::get_sp_controller_profile_index(),
                                        tolvakinput::GameInput::TOGGLE_MENU, 0, row.controller_menu);
            // A menu action has more than one binding slot. The second is emptied so that the last
            // row has no button left whose name the note could use.
            profiles::set_input_binding(profiles::get_sp_controller_profile_index(),
                                        tolvakinput::GameInput::TOGGLE_MENU, 1, {});
            // Told before the tab is created, because the note is already expected to name this
            // device right after creation.
            if (row.controller_in_use) {
                tolvakinput::note_controller_activity(0);
            } else {
                tolvakinput::note_non_controller_activity();
            }
            tolvak::register_config_path(folder);
            // Created without start(), as the note has to be right before any file is read and
            // needs no renderer.
            Config& tab = *config::create_graphics_tab(config::graphics::tab_name, {}, record_texture_choice, false);
            EXPECT_EQ(tab.get_enum_option_details(index_of(tab, "lighting_option")), row.note);
            // The device changes; the settings name the other one's binding
            // when they open.
            if (row.controller_in_use) {
                tolvakinput::note_non_controller_activity();
            } else {
                tolvakinput::note_controller_activity(0);
            }
            {
                // The refresh takes the lock as an argument, so the caller has to hold it. The
                // block releases it again before the details are read below.
                const tolvakui::UiLock lock;
                config::graphics::refresh_texture_pack_note_locked(lock);
            }
            // The other device's binding, except on the Steam Deck, where the note stays the same.
            // The row without a controller menu button moves to the keyboard and so changes from
            // "Settings" to "Escape".
            const std::string other = row.deck ? row.note
                                      : row.controller_in_use
                                          ? "Generate HD Textures in Escape > Graphics to enable Enhanced."
                                          : "Generate HD Textures in Start > Graphics to enable Enhanced.";
            EXPECT_EQ(tab.get_enum_option_details(index_of(tab, "lighting_option")), other);
        });
    }
}

// The availability the tab is created with shows on the "Modern Textures"
// row from the start, before the texture service reports again and after
// the files are read, whatever the file holds: without a pack "Enhanced" is
// disabled with the note and a stored "Modern" reads as "Original".
TEST_F(GraphicsTab, TheAvailabilityGivenAtCreationShowsOnTheTexturesRow) {
    // No menu binding is set here (see the test above for those).
    const std::string note = "Generate HD Textures in Settings > Graphics to enable Enhanced.";
    // An empty stored text means that no file is written. The last two members are the details of
    // the row and the value expected once the files are read.
    struct Case {
        bool available;
        const char* stored;
        bool disabled;
        std::string details;
        std::uint32_t value;
    };
    const Case cases[] = {
        {false, "", true, note, 0},
        {false, R"({"lighting_option":"Modern"})", true, note, 0},
        {true, "", false, "", 0},
        {true, R"({"lighting_option":"Modern"})", false, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.available ? "a pack" : "no pack") + ", file " + (*c.stored ? c.stored : "none"));
        const jorvo_test::TempFolder row_folder{"graphics_tab"};
        folder = row_folder.path();
        in_own_process([this, &c] {
            if (*c.stored) {
                jorvo_test::write_text(folder / "graphics.json", c.stored);
            }
            tolvak::register_config_path(folder);
            // Does by hand what start() does, so that the row can be looked at between the
            // creation of the tab and finalize().
            Config& tab =
                *config::create_graphics_tab(config::graphics::tab_name, {}, record_texture_choice, c.available);
            const std::size_t lighting = index_of(tab, "lighting_option");
            // Sums up the row as one text: whether Original is disabled, whether Enhanced is, and
            // the details in quotes. Without a pack that is 0 1 and the note, with one 0 0 and an
            // empty pair of quotes.
            const auto row = [&] {
                return std::to_string(tab.get_enum_option_disabled(lighting, 0)) + " " +
                       std::to_string(tab.get_enum_option_disabled(lighting, 1)) + " \"" +
                       tab.get_enum_option_details(lighting) + "\"";
            };
            const std::string expected = "0 " + std::to_string(c.disabled) + " \"" + c.details + "\"";
            EXPECT_EQ(row(), expected) << "once created";
            kavrun::set_callbacks({}, {RecordingRenderer::create, nullptr}, {}, {}, {}, {}, {}, {});
            kavrun::init_events(rdram(), nullptr);
            config::finalize();
            EXPECT_EQ(row(), expected) << "once the files are read";
            // The value is checked just after the reading. A stored "Modern" gives 1 with a pack
            // and 0 without one.
            EXPECT_EQ(std::get<std::uint32_t>(tab.get_option_value("lighting_option")), c.value);
        });
    }
}

// The texture service and the textures shortcut: with a pack the choice is
// stored and written each time; losing the pack brings "Original" back.
TEST_F(GraphicsTab, TheTexturePackDecidesWhetherEnhancedCanBeChosen) {
    in_own_process([this] {
        std::vector<tolvakui::detail::PromptCall> prompts;
        // The watcher holds a reference to the local list, so it is taken off again at the end of
        // the body, before the list goes away.
        tolvakui::detail::set_prompt_watcher(
            [&](const tolvakui::detail::PromptCall& call) { prompts.push_back(call); });
        Config& tab = start("", true);
        const std::size_t lighting = index_of(tab, "lighting_option");
        const auto stored = [&] { return std::get<std::uint32_t>(tab.get_option_value("lighting_option")); };
        // The key has 15 letters and is followed by a quote, a colon and a quote, so the value
        // starts 18 characters on. Six characters are enough to tell "Modern" from "Original",
        // which shows as "Origin".
        const auto file_choice = [&] {
            const std::string text = file();
            return text.substr(text.find("lighting_option") + 18, 6);
        };
        EXPECT_FALSE(tab.get_enum_option_disabled(lighting, 1));

        EXPECT_TRUE(graphics::set_enhanced_textures(true));
        EXPECT_EQ(stored(), 1u);
        EXPECT_EQ(file_choice(), "Modern");
        Record enhanced;
        enhanced.lighting = 1;
        // One record from the start and three from the change make four. The same three are
        // counted for each later change.
        EXPECT_EQ(records(4).back(), enhanced.text()) << "preview, applied, written";

        graphics::toggle_modern_lighting();
        EXPECT_EQ(stored(), 0u);
        EXPECT_EQ(file_choice(), "Origin");
        graphics::toggle_modern_lighting();
        EXPECT_EQ(stored(), 1u);
        EXPECT_EQ(file_choice(), "Modern");
        // Two toggles with three records each bring the four to ten, and the last one has the
        // textures on again.
        EXPECT_EQ(records(10).back(), enhanced.text());
        EXPECT_TRUE(prompts.empty());

        // Taking the pack away while "Enhanced" is stored changes the choice as well, with three
        // more records and a rewritten file. The true expected here contrasts with the false at
        // the end, where the choice stays as it is.
        EXPECT_TRUE(graphics::set_texture_pack_available(false));
        EXPECT_TRUE(tab.get_enum_option_disabled(lighting, 1));
        // finalize() gave the keyboard its default bindings, the menu on
        // Escape.
        EXPECT_EQ(tab.get_enum_option_details(lighting),
                  "Generate HD Textures in Escape > Graphics to enable Enhanced.");
        EXPECT_EQ(stored(), 0u);
        EXPECT_EQ(file_choice(), "Origin");
        EXPECT_EQ(records(13).back(), Record{}.text());

        // Without the pack nothing can bring "Enhanced" back; the shortcut
        // tells the user instead.
        EXPECT_FALSE(graphics::set_enhanced_textures(true));
        graphics::toggle_modern_lighting();
        EXPECT_EQ(stored(), 0u);
        EXPECT_EQ(records(13).size(), 13u);
        // Two attempts but one prompt, as setting the choice directly is refused silently. The
        // assertion protects the reads of the first element that follow.
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].operation, "info");
        EXPECT_EQ(prompts[0].header, "Enhanced textures are not installed");
        EXPECT_EQ(prompts[0].text,
                  "Open R4 > Graphics and select Generate HD Textures first. On PC, open Settings > Graphics.");
        EXPECT_EQ(prompts[0].button, "OK");
        EXPECT_EQ(prompts[0].style, tolvakui::ButtonStyle::Danger);

        // The return of the pack makes the entry available and clears the note, but does not
        // choose "Enhanced" again by itself.
        EXPECT_FALSE(graphics::set_texture_pack_available(true));
        EXPECT_FALSE(tab.get_enum_option_disabled(lighting, 1));
        EXPECT_EQ(tab.get_enum_option_details(lighting), "");
        tolvakui::detail::set_prompt_watcher({});
        std::lock_guard lock{texture_choices_mutex};
        // Four pairs for the four changes of the choice: set on, toggled off, toggled on and lost
        // with the pack. The refused attempts and the pack's return add nothing.
        EXPECT_EQ(texture_choices, (std::vector<bool>{true, true, false, false, true, true, false, false}));
    });
}

} // namespace
