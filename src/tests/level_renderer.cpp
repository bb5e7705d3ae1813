// The renderer of the level program's picture build: the program's real
// renderer, wrapped so that the level driver (level_driver.cpp) runs its
// set-up when the renderer is created and its work at each frame boundary,
// as on the recording renderer (recording_renderer.hpp), while the frames
// are drawn and presented for real. Once the cartridge has submitted the
// frame that MAINROAD_FRAMES names (never when unset or 0) it asks the
// process to quit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <SDL.h>

#include "demo/log.h"
#include "jorvo/app/program_renderer.hpp"
#include "kavrun/renderer_context.hpp"
#include "kavrun/session.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "recording_renderer.hpp"
#include "jorvo/renderer_bridge/xelu_context.hpp"

void (*jorvo::test::on_renderer_created)() = nullptr;
void (*jorvo::test::on_frame)(std::uint8_t*, std::uint32_t) = nullptr;

namespace {

std::uint32_t last_frame_wanted() {
    const char* value = std::getenv("MAINROAD_FRAMES");
    return value != nullptr ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : 0;
}

class LevelContext final : public kavrun::renderer::RendererContext {
public:
    LevelContext(std::uint8_t* rdram, SDL_Window* window, tolvakui::renderer::PresentationMode mode, bool developer)
            : inner_(std::make_unique<tolvakui::renderer::XELUContext>(rdram, window, mode, developer)), rdram_(rdram) {
        if (jorvo::test::on_renderer_created != nullptr) {
            jorvo::test::on_renderer_created();
        }
    }

    bool valid() override { return inner_->valid(); }
    kavrun::renderer::SetupResult get_setup_result() const override { return inner_->get_setup_result(); }
    kavrun::renderer::GraphicsApi get_chosen_api() const override { return inner_->get_chosen_api(); }
    bool update_config(const kavrun::renderer::GraphicsConfig& old_config,
                       const kavrun::renderer::GraphicsConfig& new_config) override {
        return inner_->update_config(old_config, new_config);
    }
    void enable_instant_present() override { inner_->enable_instant_present(); }
    // The cartridge's scene thread waits for its task's display list to be
    // read: at this boundary the driver may write the level's script.
    void send_dl(const kavrun::OSTask* task) override {
        inner_->send_dl(task);
        if (task->type != M_GFXTASK) {
            return;
        }
        const std::uint32_t frame = tolvak::read_u32(rdram_, DEMO_FRAME_RECORD);
        if (jorvo::test::on_frame != nullptr) {
            jorvo::test::on_frame(rdram_, frame);
        }
        if (!quitting_ && last_frame_ != 0 && frame >= last_frame_) {
            quitting_ = true;
            kavrun::quit();
        }
    }
    void send_dummy_workload(std::uint32_t framebuffer_address) override {
        inner_->send_dummy_workload(framebuffer_address);
    }
    void update_screen() override { inner_->update_screen(); }
    void run_state_operation(void (*operation)(void*), void* data) override {
        inner_->run_state_operation(operation, data);
    }
    std::vector<std::uint8_t> capture_state() override { return inner_->capture_state(); }
    std::unique_ptr<kavrun::renderer::PreparedRendererState>
    prepare_state(const std::vector<std::uint8_t>& data) override {
        return inner_->prepare_state(data);
    }
    void shutdown() override { inner_->shutdown(); }
    std::uint32_t get_display_framerate() const override { return inner_->get_display_framerate(); }
    std::uint64_t get_presented_frame_count() const override { return inner_->get_presented_frame_count(); }
    float get_resolution_scale() const override { return inner_->get_resolution_scale(); }
    float get_aspect_ratio_scale() const override { return inner_->get_aspect_ratio_scale(); }

private:
    std::unique_ptr<tolvakui::renderer::XELUContext> inner_;
    std::uint8_t* rdram_;
    const std::uint32_t last_frame_ = last_frame_wanted();
    bool quitting_ = false;
};

std::unique_ptr<kavrun::renderer::RendererContext> create_level_context(std::uint8_t* rdram, SDL_Window* window,
                                                                        tolvakui::renderer::PresentationMode mode,
                                                                        bool developer) {
    return std::make_unique<LevelContext>(rdram, window, mode, developer);
}

const bool renderer_installed = [] {
    jorvo::install_program_renderer({create_level_context, tolvakui::renderer::developer_inspector_shown});
    return true;
}();

} // namespace
