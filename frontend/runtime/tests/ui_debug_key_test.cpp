// The debug key in a program that declares the general tab before its first
// frame, as the game does: F8 writes the UI tree to standard error while
// debug mode is on, and nothing while it is off.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/game.hpp"
#include "runtime_support.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/screens/ui_config_tab_general.hpp"
#include "tolvakui/runtime/ui_queues.hpp"

namespace tolvakui::test {
namespace {

// The general tab over a settings folder of the program's own, declared
// before the first test's runtime reads the settings.
class GeneralTabDeclared final : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<jorvo_test::TempFolder>("debug_key");
        tolvak::register_config_path(folder_->path());
        config::create_general_tab({}, config::general::tab_name);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<jorvo_test::TempFolder> folder_;
};

[[maybe_unused]] const ::testing::Environment* const general_tab_declared =
    ::testing::AddGlobalTestEnvironment(new GeneralTabDeclared);

TEST_F(UiRuntime, F8WritesTheTreeToStandardErrorOnlyInDebugMode) {
    ContextId shown = show_test_context(R"(<input type="text" id="field" autofocus/>)");
    frame();
    const std::string shown_label = "ctx=" + std::to_string(shown.slot_id) + " ";
    const std::string launcher_label = "ctx=" + std::to_string(get_launcher_context_id().slot_id) + " ";
    for (const bool debug : {true, false, true}) {
        SCOPED_TRACE(debug ? "debug mode on" : "debug mode off");
        {
            const tolvakui::UiLock lock;
            config::get_general_config().set_option_value(config::general::options::debug_mode, debug);
        }
        testing::internal::CaptureStderr();
        queue_event(key_down(SDLK_F8));
        queue_event(key_up(SDLK_F8));
        frame();
        const std::string said = testing::internal::GetCapturedStderr();
        if (!debug) {
            EXPECT_EQ(said, "");
            continue;
        }
        for (const std::string& line : {shown_label + "body type=Document", shown_label + "  input id=field autofocus",
                                        launcher_label + "body type=Document"}) {
            EXPECT_NE(("\n" + said).find("\n" + line), std::string::npos) << line << " in:\n" << said;
        }
    }
}

} // namespace
} // namespace tolvakui::test
