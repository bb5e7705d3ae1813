// The game window on X servers of two sizes: never larger than 1600 x 900,
// shrunk to the display's usable area when that is smaller.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

#include "jorvo/app/host_window.hpp"
#include "process.hpp"

namespace {

// Every case gets its own X server, and the video subsystem is started and stopped inside the loop
// so that SDL connects afresh to each screen.
TEST(GameWindow, IsAtMost1600By900AndFitsTheDisplay) {
    struct Case {
        const char* screen;
        int width;
        int height;
    };
    // Each axis is bounded on its own: on the 1024 x 1024 screen the display limits the width to
    // 1024 while the height stops at 900.
    for (const Case& c :
         {Case{"1920x1080x24", 1600, 900}, Case{"1280x720x24", 1280, 720}, Case{"1024x1024x24", 1024, 900}}) {
        jorvo_test::XServer x{c.screen};
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        x.export_display();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Window* window = jorvo::host_window::create();
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window, &width, &height);
        EXPECT_EQ(width, c.width) << c.screen;
        EXPECT_EQ(height, c.height) << c.screen;
        EXPECT_STREQ(SDL_GetWindowTitle(window), "Ostrelline");
        EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_VULKAN, 0u);
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

TEST(GameWindow, AFailedCreationThrowsWithSdlsReason) {
    // SDL's dummy driver offers no Vulkan, so creating a window with the Vulkan flag fails there.
    // The variable is read when video starts, so it is set first.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    try {
        jorvo::host_window::create();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // Searching back from position 0 matches only at the start; SDL's own text may follow.
        EXPECT_EQ(std::string{e.what()}.rfind("Failed to create window: ", 0), 0u) << e.what();
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("SDL_VIDEODRIVER");
}

} // namespace
