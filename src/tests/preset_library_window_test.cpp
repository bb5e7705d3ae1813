// The material library's window on the program with the real renderer, on
// an X server of its own (Vulkan on lavapipe with the validation layer; any
// message fails the test), at the launcher with "developer_mode" on, driven
// with xdotool as a developer drives it, its file dialogs answered by the
// fake file-chooser portal on a private session bus: F1, the window opened
// from its title bar, "New preset" named "shiny", the row selected and
// "Specular exponent" ticked; "Save library" to the path the portal gives
// (jq finds the preset with bit 8 of its attributes set); the preset
// deleted and "Load library" of that file bringing it back with its bit.
// The last screen, the loaded preset selected, against
// golden/inspector_material_library.png.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_portal.hpp"
#include "jorvo_test/picture.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "prepared_module.hpp"
#include "process.hpp"
#include "screen_picture.hpp"
#include "validation_capture.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::AllowedOutliers;
using jorvo::test::Box;
using jorvo::test::ChildProcess;
using jorvo::test::compare_pictures;
using jorvo::test::FocusedOption;
using jorvo::test::grab_screen;
using jorvo::test::Picture;
using jorvo::test::PictureComparison;
using jorvo::test::Point;
using jorvo::test::point_at;
using jorvo::test::read_file;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenWidth;
using jorvo::test::Tolerance;
using jorvo::test::until_differs;
using jorvo::test::wait_for_log;
using jorvo::test::write_difference;
using jorvo_test::TempFolder;
using nlohmann::json;

// The launcher's focused option pulses; under the windows' translucent
// backgrounds too.
constexpr double PulseTolerance = 100.0;

// The material library's window, collapsed at first at the screen's right
// edge (840, 60): its title bar's arrow; opened (420 x 600), its list's
// first row (the name), that row's "Delete", the bottom section's buttons,
// and the box of the editor's "Specular exponent" row.
constexpr Point MaterialArrow{850, 69};
constexpr Point FirstRowName{900, 96};
constexpr Point FirstRowDelete{1205, 96};
constexpr Point NewPresetButton{887, 273};
constexpr Point LoadLibraryButton{980, 273};
constexpr Point SaveLibraryButton{1080, 273};
constexpr Point SpecularExponentBox{857, 509};
// The popups, centred on the screen: the name popup's "OK" and the
// deletion's "OK".
constexpr Point NamePopupOK{547, 372};
constexpr Point DeletePopupOK{497, 378};
// What each click changes, away from the launcher's pulsing option and
// from what the pointer's hover lights up: the opened window's empty
// middle, the popups' "OK", the first row's name, the value field that a
// ticked "Specular exponent" shows, and the selected preset's editor.
constexpr Box OpenedWindow{845, 120, 1255, 260};
constexpr Box NamePopupOKBox{510, 360, 585, 384};
constexpr Box DeletePopupOKBox{470, 368, 525, 388};
constexpr Box FirstRowNameBox{870, 88, 1000, 104};
constexpr Box SpecularExponentValue{1100, 501, 1180, 517};
constexpr Box PresetEditor{845, 340, 1240, 640};

class PresetLibraryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        vondo::testing::ValidationCapture::install();
        vondo::testing::ValidationCapture::takeMessages();
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
        bus.makeCurrent();
        xdotool.run({"mousemove", "0", "0"});
        fs::create_directories(app());
        jorvo::test::seed_prepared_module(app());
        jorvo_test::write_text(app() / "graphics.json",
                               R"({"developer_mode": true, "res_option": "Original", "ar_option": "Original",)"
                               R"( "msaa_option": "None", "hr_option": "Original", "rr_option": "Original",)"
                               R"( "hpfb_option": "Auto"})");
    }

    fs::path app() const { return folder.path() / "app"; }

    // A person's click: the pointer there until what is under it lights up,
    // the button pressed and released; the pointer then stays until `shows`
    // differs from the lit screen beyond the pictures' tolerance, or
    // `seconds` pass. The overlay reads the pointer once per frame, and a
    // frame that comes late on a loaded machine must still find it over
    // what was clicked: a release read elsewhere is no click.
    testing::AssertionResult click(Point at, Box shows, const char* what, int seconds = 60) {
        const std::optional<Picture> lit = point_at(*program, x, xdotool, at, kept("before_click.png"), seconds);
        if (!lit.has_value()) {
            return testing::AssertionFailure()
                   << "nothing lit up under the pointer on " << what << "; see " << kept("before_click.png");
        }
        xdotool.run({"click", "1"});
        if (until_differs(*program, x, *lit, shows, kept("after_click.png"), seconds).has_value()) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure()
               << "the click on " << what << " changed nothing there; see " << kept("after_click.png");
    }

    // Where the screen of that name is kept in the build folder, apart from
    // the state window test's screens.
    static fs::path kept(const std::string& name) { return fs::path(PRESETS_OUTPUT_DIR) / ("presets_" + name); }

    // The screen now, kept for a person.
    void keep(const std::string& name) { grab_screen(x, ScreenWidth, ScreenHeight, kept(name)); }

    // Reads the screen until it matches the golden picture outside the
    // pulsing option, or `seconds` pass; the last screen is kept in the
    // build folder with its difference picture, and the comparison checked.
    void expect_golden(const std::string& name, int seconds) {
        SCOPED_TRACE(name);
        // The pointer off the windows, so that nothing shows it hovered.
        xdotool.run({"mousemove", "0", "0"});
        const std::optional<Picture> golden = jorvo_test::read_png(fs::path(PRESETS_GOLDEN) / name);
        EXPECT_TRUE(golden.has_value()) << name;
        const fs::path png = kept(name);
        if (!golden.has_value()) {
            // Kept for making the golden picture: the screen once two reads
            // a second apart are the same outside the pulsing option.
            std::optional<Picture> before;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (program->running() && std::chrono::steady_clock::now() < deadline) {
                std::optional<Picture> now = grab_screen(x, ScreenWidth, ScreenHeight, png);
                if (now.has_value() && before.has_value() &&
                    compare_pictures(*now, *before, 0.0, {FocusedOption}).outliers == 0) {
                    break;
                }
                before = std::move(now);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            return;
        }
        const fs::path difference = kept("difference_" + name);
        std::optional<PictureComparison> comparison;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            const std::optional<Picture> screen = grab_screen(x, ScreenWidth, ScreenHeight, png);
            if (screen.has_value()) {
                comparison = compare_pictures(*screen, *golden, Tolerance, {}, {FocusedOption}, PulseTolerance);
                write_difference(*comparison, difference);
                if (comparison->outliers <= AllowedOutliers) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } while (program->running() && std::chrono::steady_clock::now() < deadline);
        ASSERT_TRUE(comparison.has_value()) << "no screen of 1280 x 720 was read";
        EXPECT_LE(comparison->outliers, AllowedOutliers)
            << comparison->summary() << "\nsee " << png << " and " << difference;
    }

    jorvo_test::XServer x{ScreenWidth, ScreenHeight};
    xelu_portal_test::SessionBus bus;
    TempFolder folder;
    fs::path log = folder.path() / "program.log";
    jorvo::test::Xdotool xdotool{x, folder.path() / "xdotool.txt"};
    std::optional<ChildProcess> program;
};

TEST_F(PresetLibraryWindow, AMaterialPresetSavedDeletedAndLoadedBack) {
    const fs::path library = folder.path() / "materials.json";
    const json answer = {{"response", 0}, {"uris", {"file://" + library.string()}}};
    xelu_portal_test::FakePortal portal(json::array({answer, answer}));
    ASSERT_TRUE(portal.ready());
    program.emplace(JORVO_PROGRAM, std::vector<std::string>{JORVO_PROGRAM},
                    std::map<std::string, std::string>{{"DISPLAY", x.display()},
                                                       {"JORVO_DEBUG_LOG", log.string()},
                                                       {"APP_FOLDER_PATH", app().string()},
                                                       {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                       {"SDL_AUDIODRIVER", "dummy"},
                                                       {"SDL_VIDEODRIVER", "x11"}},
                    folder.path() / "console.txt");
    ASSERT_TRUE(program->started());

    // F1 at the launcher: the state window and, collapsed at the right, the
    // library windows.
    xdotool.focus_window();
    expect_golden("launcher_page.png", 180);
    xdotool.run({"key", "F1"});
    expect_golden("inspector_configuration.png", 60);

    // The material library opened; a new preset named "shiny", selected,
    // with "Specular exponent" ticked.
    ASSERT_TRUE(click(MaterialArrow, OpenedWindow, "the material library's title"));
    ASSERT_TRUE(click(NewPresetButton, NamePopupOKBox, "New preset"));
    xdotool.run({"type", "--delay", "50", "shiny"});
    keep("named.png");
    ASSERT_TRUE(click(NamePopupOK, FirstRowNameBox, "the name's OK"));
    ASSERT_TRUE(click(FirstRowName, PresetEditor, "the new row"));
    ASSERT_TRUE(click(SpecularExponentBox, SpecularExponentValue, "Specular exponent"));

    // Saved where the portal says: the file holds the preset with bit 8.
    ASSERT_TRUE(point_at(*program, x, xdotool, SaveLibraryButton, kept("before_click.png")).has_value())
        << "\"Save library\" did not light up under the pointer";
    xdotool.run({"click", "1"});
    const bool saved = wait_for_log(*program, library, 30,
                                    [](const std::string& text) { return text.find("shiny") != std::string::npos; });
    ASSERT_TRUE(saved) << library;
    const std::string query = "jq -e '.presets[] | select(.name == \"shiny\") | .description.enabledAttributes' '" +
                              library.string() + "' > '" + (folder.path() / "bits.txt").string() + "'";
    ASSERT_EQ(std::system(query.c_str()), 0) << query << "\n" << read_file(library);
    const unsigned bits = unsigned(std::stoul(read_file(folder.path() / "bits.txt")));
    EXPECT_EQ(bits, 0x100u) << read_file(library);

    // Deleted (the list empties), then loaded back from that file.
    ASSERT_TRUE(click(FirstRowDelete, DeletePopupOKBox, "the row's Delete"));
    ASSERT_TRUE(click(DeletePopupOK, FirstRowNameBox, "the deletion's OK"));
    keep("deleted.png");
    ASSERT_TRUE(click(LoadLibraryButton, FirstRowNameBox, "Load library"));
    ASSERT_TRUE(click(FirstRowName, PresetEditor, "the loaded row"));
    expect_golden("inspector_material_library.png", 30);

    const std::vector<json> records = portal.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["method"], "SaveFile");
    EXPECT_EQ(records[1]["method"], "OpenFile");

    program->signal(SIGTERM);
    const auto outcome = program->wait(120);
    const std::string final_log = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << final_log;
    EXPECT_EQ(outcome.status, 0) << final_log;
    const std::string messages = vondo::testing::ValidationCapture::takeMessages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
}

} // namespace
