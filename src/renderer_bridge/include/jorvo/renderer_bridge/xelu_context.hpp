#pragma once

// The OS layer's renderer, made of the renderer application: each request
// of the OS layer's Gfx thread becomes calls on the application and its
// display-list state. The context also keeps the texture-pack bookkeeping
// applied at every screen update, translates the graphics settings, records
// the device's multisampling capabilities for the settings, and holds the
// renderer at rest for save states.
//
// Every operation runs on the Gfx thread, which also makes and destroys the
// context; the context takes no lock of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kavrun/renderer_context.hpp"
#include "jorvo/renderer_bridge/os_graphics_config.hpp"
#include "jorvo/renderer_bridge/texture_packs.hpp"
#include "xelu/app/application.hpp"

namespace vondo {
class RenderInterface;
class RenderDevice;
class RenderCommandList;
class RenderFramebuffer;
} // namespace vondo

// The UI's render hooks: the renderer calls the init hook when it sets up its
// graphics, the draw hook once per presented frame on its present thread and
// the draw-over hook after it in the same frame, over the renderer's own
// windows, the deinit hook when it releases its graphics.
void init_hook(vondo::RenderInterface* render_interface, vondo::RenderDevice* device);
void draw_hook(vondo::RenderCommandList* command_list, vondo::RenderFramebuffer* framebuffer);
void draw_over_hook(vondo::RenderCommandList* command_list, vondo::RenderFramebuffer* framebuffer);
void deinit_hook();

namespace tolvakui {
// Installs the UI's hooks into the renderer (XELU::SetRenderHooks); the
// renderer context calls it before it sets up the renderer application.
void set_render_hooks();
// The game window the init hook gives the UI.
void set_ui_window(SDL_Window* window);
} // namespace tolvakui

namespace tolvakui::renderer {

class XELUContext : public kavrun::renderer::RendererContext {
public:
    XELUContext(std::uint8_t* rdram, SDL_Window* window, PresentationMode mode, bool developer);
    ~XELUContext() override;
    XELUContext(const XELUContext&) = delete;
    XELUContext& operator=(const XELUContext&) = delete;

    bool valid() override;
    bool update_config(const os::GraphicsConfig& old_config, const os::GraphicsConfig& new_config) override;
    void enable_instant_present() override;
    void send_dl(const kavrun::OSTask* task) override;
    void send_dummy_workload(std::uint32_t framebuffer_address) override;
    void update_screen() override;
    void run_state_operation(void (*operation)(void*), void* data) override;
    std::vector<std::uint8_t> capture_state() override;
    std::unique_ptr<kavrun::renderer::PreparedRendererState>
    prepare_state(const std::vector<std::uint8_t>& data) override;
    void shutdown() override;
    std::uint32_t get_display_framerate() const override;
    std::uint64_t get_presented_frame_count() const override;
    float get_resolution_scale() const override;
    float get_aspect_ratio_scale() const override;

    // The application, null when set-up failed.
    XELU::Application* application() { return app.get(); }
    // True only while run_state_operation runs its function.
    bool holds_owner_barrier() const { return owner_barrier; }

private:
    void check_refresh_rate_changes();

    bool owner_barrier = false;
    std::unique_ptr<XELU::Application> app;
    TexturePackState texture_packs;
    std::uint32_t last_refresh_rate = 0;
};

// The highest MSAA level the device supports for the render targets (0 none,
// 1 2x, 2 4x, 3 8x); 0 until a context was set up.
int XELUMaxMSAA();
bool XELUSamplePositionsSupported();
bool XELUHighPrecisionFBEnabled();
// Opens or closes the developer inspector at the next screen update; any
// thread.
void request_developer_inspector();

// The level of a set of sample-count bits (bit n set: n samples).
int compute_max_supported_aa(std::uint32_t sample_counts);
// The two scales from the render thread's published (x, y) scale: y, and
// x / y, each 1.0 unless y is above 0.
float resolution_scale_of(float x, float y);
float aspect_ratio_scale_of(float x, float y);
// Whether a rate read now is reported to the settings: a change to a
// non-zero rate. `last` always takes the new rate.
bool refresh_rate_change(std::uint32_t& last, std::uint32_t rate);

} // namespace tolvakui::renderer
