// The renderer of the main-road test build of the program: it draws nothing
// and writes what reaches it as "MAINROAD ..." lines to the debug log. As the
// UI's present thread would, it runs the launcher stand-in once per screen
// update; once the demo cartridge has written its DONE marker it writes the
// cartridge's event log and asks the process to quit.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "demo/log.h"
#include "kavrun/renderer_context.hpp"
#include "kavrun/session.hpp"
#include "libtolvak/guest_memory.hpp"
#include "tolvakui/app_services.hpp"

namespace {

class RecordingRenderer final : public kavrun::renderer::RendererContext {
public:
    explicit RecordingRenderer(std::uint8_t* rdram) : rdram_(rdram) {
        std::fputs("MAINROAD renderer created\n", stderr);
    }

    bool valid() override { return true; }
    bool update_config(const kavrun::renderer::GraphicsConfig&, const kavrun::renderer::GraphicsConfig&) override {
        return false;
    }
    void enable_instant_present() override {}
    void send_dl(const kavrun::OSTask* task) override {
        std::fprintf(stderr, "MAINROAD send_dl type=%u data=%08X size=%u\n", task->type,
                     static_cast<std::uint32_t>(task->data_ptr), static_cast<std::uint32_t>(task->data_size));
    }
    void send_dummy_workload(std::uint32_t) override { launcher_frames_++; }
    void update_screen() override {
        presented_++;
        tolvakui::run_launcher_stand_in();
        if (!done_ && tolvak::read_u32(rdram_, DEMO_LOG_ADDRESS) == DEMO_DONE) {
            done_ = true;
            const std::uint32_t count = tolvak::read_u32(rdram_, DEMO_LOG_ADDRESS + 4);
            std::string line = "MAINROAD log";
            for (std::uint32_t i = 0; i < count && i < DEMO_LOG_CAPACITY; ++i) {
                char word[16];
                std::snprintf(word, sizeof word, " %08X", tolvak::read_u32(rdram_, DEMO_LOG_ADDRESS + 8 + 4 * i));
                line += word;
            }
            std::fprintf(stderr, "%s\nMAINROAD launcher_frames=%" PRIu64 "\n", line.c_str(), launcher_frames_.load());
            kavrun::quit();
        }
    }
    void run_state_operation(void (*operation)(void*), void* data) override { operation(data); }
    std::vector<std::uint8_t> capture_state() override { return {}; }
    std::unique_ptr<kavrun::renderer::PreparedRendererState> prepare_state(const std::vector<std::uint8_t>&) override {
        return nullptr;
    }
    void shutdown() override { std::fputs("MAINROAD renderer shutdown\n", stderr); }
    std::uint32_t get_display_framerate() const override { return 60; }
    std::uint64_t get_presented_frame_count() const override { return presented_; }
    float get_resolution_scale() const override { return 1.0f; }
    float get_aspect_ratio_scale() const override { return 1.0f; }

private:
    std::uint8_t* rdram_;
    bool done_ = false;
    std::uint64_t presented_ = 0;
    std::atomic<std::uint64_t> launcher_frames_{0};
};

} // namespace

namespace tolvakui::renderer {
std::unique_ptr<kavrun::renderer::RendererContext> create_render_context(std::uint8_t* rdram, SDL_Window*,
                                                                         PresentationMode, bool) {
    return std::make_unique<RecordingRenderer>(rdram);
}
} // namespace tolvakui::renderer
