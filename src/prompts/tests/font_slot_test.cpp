// The menu-font slot across threads: a UI thread reads the menu font while
// the game thread's font hook publishes new ones (also under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "font_fixture.hpp"
#include "jorvo/prompts/font_textures.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_tolvak.h"

namespace {

TEST(FontSlot, AReaderSeesWholeAtlasesWhileTheHookPublishes) {
    const jorvo_test::TempFolder app("jorvo_font_slot");
    jorvo::fonts::initialize(app.path());
    font_test::GuestFonts fonts;
    // Each publication's menu font has its own first texel byte.
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!done.load()) {
            if (const auto atlas = jorvo::fonts::menu_atlas()) {
                // Every byte of one atlas comes from the same publication.
                const std::uint8_t first = atlas->texels[0];
                EXPECT_EQ(atlas->texels[4095], first);
                EXPECT_EQ(atlas->glyphs[95].x, first);
                seen.fetch_add(1);
            }
        }
    });
    for (std::uint8_t p = 1; p <= 3; ++p) {
        fonts.atlases[2].texels[0] = fonts.atlases[2].texels[4095] = p;
        fonts.atlases[2].glyphs[95] = {p, 0, 0, 0, 0};
        fonts.write();
        jorvo::fonts::reset();
        tolvak_context ctx{};
        ctx.r19 = tolvak::sign_extend(fonts.resource);
        jorvo_prepare_font_textures(fonts.rdram(), &ctx);
        ASSERT_EQ(jorvo::fonts::menu_atlas()->texels[0], p);
    }
    while (seen.load() == 0) {
        std::this_thread::yield();
    }
    done.store(true);
    reader.join();
}

} // namespace
