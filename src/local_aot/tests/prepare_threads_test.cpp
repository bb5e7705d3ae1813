// The preparation with a second thread: a cancellation from the UI's side
// or a stop of the session reaches the build thread at every stage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "preparation_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using preparation_fixture::Preparation;

TEST_F(Preparation, CancellingAtAnyStageLeavesNoTemporaryFiles) {
    // Stopping before the kit is unpacked, then while each tool runs.
    for (const char* step : {"", "N64Tolvak", "RSPTolvak", "compile", "link"}) {
        fake_ui::reset();
        fs::remove_all(config.path() / "cache");
        ::setenv("FAKE_HANG", step, 1);
        std::atomic<bool> done{false};
        std::thread canceller([&] {
            if (*step == '\0') {
                fake_ui::request_stop();
                return;
            }
            const fs::path log = cache() / "pending" / "compiler.log";
            while (!done && jorvo_test::read_text(log).find("hanging") == std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            fake_ui::drain();
            fake_ui::press_button();
        });
        EXPECT_FALSE(prepare_fresh()) << step;
        done = true;
        canceller.join();
        EXPECT_TRUE(logged("JORVO_LOCAL_AOT result=cancelled\n")) << step << ": " << errors;
        expect_no_build_leftovers();
        EXPECT_FALSE(fs::exists(cache() / "game.so")) << step;
        fake_ui::drain();
        for (const auto& call : fake_ui::calls()) {
            EXPECT_NE(call.header, "Native code setup failed") << step;
        }
    }
}

} // namespace
