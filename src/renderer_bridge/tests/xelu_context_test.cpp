// The renderer context as the OS layer drives it: made by the renderer
// factory on lavapipe with the validation layer, in a window of a private X
// server, then each slot in the order the OS layer's Gfx thread uses them.
// The pure rules of the bridge (MSAA level, published scales, refresh-rate
// reports) have tables of their own.
#include <sys/mman.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "kavrun/session.hpp"
#include "kavrun/vi.hpp"
#include "libtolvak/game.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "jorvo/renderer_bridge/xelu_context.hpp"
#include "validation_capture.hpp"
#include "xelu/app/present_queue.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace {

using tolvakui::renderer::XELUContext;
namespace os = kavrun::renderer;

TEST(XELUContextRules, MaxMSAALevelFromTheSampleCounts) {
    const struct {
        std::uint32_t counts;
        int level;
    } cases[] = {
        {0x1, 0}, {0x5, 0},  {0xD, 0}, // no 2-sample support: none, whatever else
        {0x3, 1}, {0xB, 1},            // 2 but not 4
        {0x7, 2},                      // 2 and 4, not 8
        {0xF, 3}, {0x4F, 3},           // 2, 4 and 8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolvakui::renderer::compute_max_supported_aa(c.counts), c.level) << "counts " << c.counts;
    }
}

TEST(XELUContextRules, ScalesFromThePublishedPair) {
    const struct {
        float x, y, resolution, aspect;
    } cases[] = {
        {0.0f, 0.0f, 1.0f, 1.0f},
        {1.333f, 1.0f, 1.0f, 1.333f},
        {4.0f, 3.0f, 3.0f, 4.0f / 3.0f},
        {2.0f, -1.0f, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(tolvakui::renderer::resolution_scale_of(c.x, c.y), c.resolution) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(tolvakui::renderer::aspect_ratio_scale_of(c.x, c.y), c.aspect) << c.x << "," << c.y;
    }
}

TEST(XELUContextRules, RefreshRatesReportedOnChangesToNonZeroRates) {
    std::uint32_t last = 0;
    std::vector<std::uint32_t> reported;
    for (std::uint32_t rate : {60u, 60u, 0u, 60u, 144u, 144u}) {
        if (tolvakui::renderer::refresh_rate_change(last, rate)) {
            reported.push_back(rate);
        }
        EXPECT_EQ(last, rate);
    }
    EXPECT_EQ(reported, (std::vector<std::uint32_t>{60, 60, 144}));
}

// A 16-bit 320x240 VI at the framebuffer address (origin one line in, as the
// VI model counts it).
constexpr std::uint32_t FramebufferAddress = 0x00200000;
constexpr std::uint32_t Width = 320;
constexpr std::uint32_t Height = 240;

void set_vi(std::uint32_t framebuffer) {
    std::uint32_t* vi = const_cast<std::uint32_t*>(os::get_vi_regs());
    const std::array<std::uint32_t, 14> registers = {
        0x0000320E,              // status: 16-bit
        framebuffer + Width * 2, // origin
        Width,                   // width
        2,                       // interrupt line
        0,                       // current line
        0x03E52239,              // burst
        0x0000020D,              // vertical sync
        0x00000C15,              // horizontal sync
        0x0C150C15,              // leap
        0x006C02EC,              // horizontal start
        0x002501FF,              // vertical start
        0x000E0204,              // vertical burst
        0x00000200,              // x scale 0.5
        0x00000400,              // y scale 1.0
    };
    for (std::size_t i = 0; i < registers.size(); ++i) {
        vi[i] = registers[i];
    }
}

// The context's UI hooks run the UI: it needs its primary font, the
// program's name and a game for the launcher, and the session's answers. A
// game is active, so the launcher is not drawn over the VI output the
// tests look at.
void install_ui_prerequisites() {
    tolvakui::register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    tolvakui::programconfig::set_program_name("JORVO test");
    tolvak::GameEntry game;
    game.display_name = "Test game";
    game.game_id = u8"test.game";
    tolvak::register_game(game);
    kavrun::session::callbacks_t session;
    session.quit = [] {};
    session.is_game_started = [] { return true; };
    session.is_game_active = [] { return true; };
    session.shutdown_token = [] { return std::stop_token{}; };
    session.run_thread_function = [](std::uint8_t*, std::uint64_t, std::uint64_t, std::uint64_t) {};
    kavrun::session::set_callbacks(session);
}

class XELUContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vondo::testing::ValidationCapture::install();
        install_ui_prerequisites();
    }

    void SetUp() override {
        vondo::testing::ValidationCapture::takeMessages();
        display = std::make_unique<jorvo_test::XServer>(1280, 720);
        ASSERT_TRUE(display->running()) << "Xvfb could not be started";
        display->export_display();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("context", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        tolvak::register_config_path(config_folder);
        // The UI's start builds the settings modal from settings read once
        // per program; the context reports to the graphics tab.
        static const bool settings_read = [] {
            tolvakui::config::create_graphics_tab(tolvakui::config::graphics::tab_name, {}, {}, false);
            tolvakui::config::finalize();
            return true;
        }();
        (void)settings_read;
        rdram = static_cast<std::uint8_t*>(
            mmap(nullptr, RDRAMBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        ASSERT_NE(rdram, MAP_FAILED);
    }

    void TearDown() override {
        context.reset();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if ((rdram != nullptr) && (rdram != MAP_FAILED)) {
            munmap(rdram, RDRAMBytes);
        }
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    XELU::Application& app() { return *static_cast<XELUContext*>(context.get())->application(); }

    // Fills the framebuffer with one RGBA5551 colour, in RDRAM's word order.
    void fill(std::uint16_t pixel) {
        for (std::uint32_t i = 0; i < Width * Height; ++i) {
            const std::uint32_t address = FramebufferAddress + i * 2;
            rdram[(address) ^ 3] = std::uint8_t(pixel >> 8);
            rdram[(address + 1) ^ 3] = std::uint8_t(pixel);
        }
    }

    // Screen updates until the presented-frame count passes the one before;
    // false after a limit no loaded machine needs.
    bool present_one() {
        const std::uint64_t before = context->get_presented_frame_count();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < limit) {
            context->update_screen();
            if (context->get_presented_frame_count() > before) {
                return true;
            }
            SDL_Delay(5);
        }
        return false;
    }

    static constexpr std::size_t RDRAMBytes = 0x20000000;
    std::unique_ptr<jorvo_test::XServer> display;
    SDL_Window* window = nullptr;
    const jorvo_test::TempFolder temp_folder{"xelu_context"};
    const std::filesystem::path config_folder = temp_folder.path();
    std::uint8_t* rdram = nullptr;
    std::unique_ptr<os::RendererContext> context;
};

struct BarrierProbe {
    os::RendererContext* context = nullptr;
    bool held = false;
    std::vector<std::uint8_t> captured;
    std::string capture_error;
    std::string prepare_error;
    std::string restore_error;
    std::string nested_error;
};

TEST_F(XELUContextTest, SlotsAsTheOSLayerCallsThem) {
    // Console presentation: every screen update with a changed picture
    // presents, so the frame count follows the screen updates.
    ::testing::internal::CaptureStderr();
    context =
        tolvakui::renderer::create_render_context(rdram, window, tolvakui::renderer::PresentationMode::Console, false);
    const std::string startup = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->valid()) << startup;
    EXPECT_EQ(context->get_setup_result(), os::SetupResult::Success);
    EXPECT_EQ(context->get_chosen_api(), os::GraphicsApi::Vulkan);
    // The graphics tab's stored defaults: HUD clamped to 16:9, aspect expanded.
    EXPECT_NE(
        startup.find("JORVO_RENDERER_INIT lighting=0 textures=0 hud=1 aspect=1 developer=0 constructor_developer=0\n"),
        std::string::npos)
        << startup;
    EXPECT_NE(startup.find("JORVO_RENDERER_BACKEND api=Vulkan\n"), std::string::npos) << startup;
    // Lavapipe places no samples: no MSAA levels to offer.
    EXPECT_EQ(tolvakui::renderer::XELUMaxMSAA(), 0);
    EXPECT_FALSE(tolvakui::renderer::XELUSamplePositionsSupported());
    EXPECT_EQ(tolvakui::renderer::XELUHighPrecisionFBEnabled(), app().shaderLibrary->usesHDR);
    EXPECT_TRUE(app().enhancementConfig.forceBranch);
    EXPECT_TRUE(app().enhancementConfig.scaleLOD);
    EXPECT_EQ(app().appConfig.appDataPath, config_folder / "renderer");
    EXPECT_TRUE(std::filesystem::is_directory(config_folder / "renderer"));

    // Nothing published yet: the scales start at 1.
    EXPECT_FLOAT_EQ(context->get_resolution_scale(), 1.0f);
    EXPECT_FLOAT_EQ(context->get_aspect_ratio_scale(), 1.0f);
    {
        std::lock_guard<std::mutex> lock(app().sharedResources->configurationMutex);
        app().sharedResources->resolutionScale = {2.0f, 1.5f};
    }
    EXPECT_FLOAT_EQ(context->get_resolution_scale(), 1.5f);
    EXPECT_FLOAT_EQ(context->get_aspect_ratio_scale(), 2.0f / 1.5f);

    {
        SCOPED_TRACE("update_config");
        os::GraphicsConfig old_config;
        os::GraphicsConfig new_config;
        EXPECT_FALSE(context->update_config(old_config, new_config)) << "equal settings change nothing";
        std::uint64_t before = 0;
        {
            std::lock_guard<std::mutex> lock(app().sharedResources->configurationMutex);
            before = app().sharedResources->configId;
            app().sharedResources->discardFramebuffers = false;
        }
        new_config.ar_option = os::AspectRatio::Expand;
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(context->update_config(old_config, new_config));
        ::testing::internal::GetCapturedStderr();
        std::lock_guard<std::mutex> lock(app().sharedResources->configurationMutex);
        EXPECT_EQ(app().sharedResources->configId, before + 1);
        EXPECT_TRUE(app().sharedResources->discardFramebuffers) << "an aspect-ratio change discards framebuffers";
        EXPECT_EQ(app().sharedResources->userConfig.aspectRatio, XELU::UserConfiguration::AspectRatio::Expand);
    }

    {
        SCOPED_TRACE("screen updates present the VI framebuffer");
        set_vi(FramebufferAddress);
        fill(0xF801); // red
        ASSERT_TRUE(present_one());
        fill(0x07C1); // green
        ASSERT_TRUE(present_one());
        // Same VI, same bytes: nothing new to present.
        const std::uint64_t presented = context->get_presented_frame_count();
        app().presentQueue->waitForPresentId(app().state->counters.presentCounter);
        context->update_screen();
        app().presentQueue->waitForPresentId(app().state->counters.presentCounter);
        EXPECT_EQ(context->get_presented_frame_count(), presented);
        // The window shows the green picture, scaled into it with bars.
        const auto centre = display->grab_pixel(640, 360);
        ASSERT_TRUE(centre.has_value());
        EXPECT_LE((*centre)[0], 16);
        EXPECT_GE((*centre)[1], 240);
        EXPECT_LE((*centre)[2], 16);
    }

    {
        SCOPED_TRACE("instant present");
        context->enable_instant_present();
        EXPECT_EQ(app().enhancementConfig.presentationMode,
                  XELU::EnhancementConfiguration::Presentation::Mode::PresentEarly);
        std::lock_guard<std::mutex> lock(app().sharedResources->configurationMutex);
        EXPECT_EQ(app().sharedResources->enhancementConfig.presentationMode,
                  XELU::EnhancementConfiguration::Presentation::Mode::PresentEarly);
    }

    {
        SCOPED_TRACE("dummy workload");
        context->send_dummy_workload(FramebufferAddress);
        EXPECT_EQ(app().state->rdp->colorImage.address, FramebufferAddress);
        EXPECT_EQ(app().state->rdp->colorImage.width, Width);
    }

    {
        SCOPED_TRACE("owner barrier");
        EXPECT_THROW(
            {
                try {
                    context->capture_state();
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Renderer state capture requires owner barrier");
                    throw;
                }
            },
            std::runtime_error);
        EXPECT_THROW(
            {
                try {
                    context->prepare_state({});
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Renderer state preparation requires owner barrier");
                    throw;
                }
            },
            std::runtime_error);
        EXPECT_THROW(
            {
                try {
                    context->run_state_operation(nullptr, nullptr);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Invalid renderer state operation");
                    throw;
                }
            },
            std::runtime_error);

        // Inside: the barrier is held, nesting is refused, the renderer's
        // section is captured, a damaged one refused, and the captured one
        // prepared and committed.
        BarrierProbe probe;
        probe.context = context.get();
        context->run_state_operation(
            [](void* data) {
                auto& p = *static_cast<BarrierProbe*>(data);
                p.held = static_cast<XELUContext*>(p.context)->holds_owner_barrier();
                try {
                    p.captured = p.context->capture_state();
                } catch (const std::exception& e) {
                    p.capture_error = e.what();
                }
                try {
                    p.context->prepare_state({1, 2, 3});
                } catch (const std::exception& e) {
                    p.prepare_error = e.what();
                }
                try {
                    p.context->prepare_state(p.captured)->commit();
                } catch (const std::exception& e) {
                    p.restore_error = e.what();
                }
                try {
                    p.context->run_state_operation([](void*) {}, nullptr);
                } catch (const std::exception& e) {
                    p.nested_error = e.what();
                }
            },
            &probe);
        EXPECT_TRUE(probe.held);
        EXPECT_EQ(probe.capture_error, "");
        ASSERT_GE(probe.captured.size(), 8u);
        EXPECT_EQ(probe.captured[0], 2u) << "schema";
        EXPECT_EQ(probe.prepare_error, "Truncated renderer save-state scalar");
        EXPECT_EQ(probe.restore_error, "");
        EXPECT_EQ(probe.nested_error, "Invalid renderer state operation");
        EXPECT_FALSE(static_cast<XELUContext*>(context.get())->holds_owner_barrier());

        // A throwing operation leaves the barrier clear and every queue mutex
        // free; the next operation runs.
        EXPECT_THROW(context->run_state_operation([](void*) { throw std::runtime_error("operation failed"); }, nullptr),
                     std::runtime_error);
        EXPECT_FALSE(static_cast<XELUContext*>(context.get())->holds_owner_barrier());
        for (std::mutex* m : {&app().workloadQueue->renderMutex, &app().workloadQueue->idleWorkMutex,
                              &app().presentQueue->presentMutex}) {
            ASSERT_TRUE(m->try_lock());
            m->unlock();
        }
        bool ran = false;
        context->run_state_operation([](void* data) { *static_cast<bool*>(data) = true; }, &ran);
        EXPECT_TRUE(ran);
    }

    {
        SCOPED_TRACE("shutdown");
        context->shutdown();
        EXPECT_TRUE(app().ended);
        EXPECT_EQ(app().workloadQueue, nullptr);
        EXPECT_EQ(app().presentQueue, nullptr);
        EXPECT_EQ(app().device, nullptr);
        EXPECT_NE(app().interpreter, nullptr) << "the interpreter outlives the graphics";
        EXPECT_EQ(context->get_presented_frame_count(), 0u);
        EXPECT_EQ(context->get_display_framerate(), 0u);
        context.reset();
    }
}

} // namespace
