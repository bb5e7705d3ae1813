// The notice that tells the player there is no sound, in the UI runtime
// headless: the audio output started without any driver it can open shows
// it once, an unchanged status queues nothing more, a game starting shows it
// again after the launcher hid every context, and a stopped output hides it.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo/audio/audio_host.hpp"
#include "jorvo/app/audio_status.hpp"
#include "runtime_support.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/runtime/ui_queues.hpp"

namespace {

using tolvakui::test::world;

constexpr const char* notice_text = "Audio unavailable. Sound will reconnect when an output device is available.";

class AudioNotice : public tolvakui::test::UiRuntime {
protected:
    // Whether the notice's text is in a shown document: the dump lists a
    // hidden document's lines with the document marked hidden.
    bool shown() {
        const std::vector<std::string> text = dump_lines_with({std::string("#text text=\"") + notice_text + "\""});
        if (text.size() != 1) {
            return false;
        }
        const std::string context = text[0].substr(0, text[0].find(' ') + 1);
        const std::vector<std::string> document = dump_lines_with({context, " body type=Document "});
        return document.size() == 1 && !document[0].ends_with(" hidden");
    }
    // Frames until the UI has run every queued action; how many it ran.
    int run_actions() {
        int ran = 0;
        while (tolvakui::ui_runtime().ui_action_queue.size_approx() > 0) {
            frame();
            ++ran;
        }
        return ran;
    }
};

TEST_F(AudioNotice, IsShownWhileNoDeviceOpensAndOnlyWhenTheStatusOrTheGameChanges) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ASSERT_TRUE(jorvo::audio_host::initialize());
    ASSERT_EQ(jorvo::audio_host::device_status(), jorvo::audio_host::DeviceStatus::Unavailable);

    jorvo::audio_status::update(false);
    EXPECT_EQ(run_actions(), 1);
    EXPECT_TRUE(shown());
    for (int i = 0; i < 5; ++i) {
        jorvo::audio_status::update(false);
    }
    EXPECT_EQ(run_actions(), 0) << "an unchanged status queues nothing";

    // A game starts: the launcher hid every context; the notice comes back.
    tolvakui::hide_all_contexts();
    frame();
    EXPECT_FALSE(shown());
    world().game_active = true;
    jorvo::audio_status::update(false);
    EXPECT_EQ(run_actions(), 1);
    EXPECT_TRUE(shown());

    jorvo::audio_host::shutdown();
    jorvo::audio_status::update(false);
    EXPECT_EQ(run_actions(), 1);
    EXPECT_FALSE(shown());
}

} // namespace
