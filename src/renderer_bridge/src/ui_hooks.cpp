// The UI's four render hooks on the renderer: the init hook gives the UI
// runtime a render interface over the renderer's device, the draw hook one
// frame's command list and framebuffer, the draw-over hook the same once the
// renderer drew its own windows over the UI (for the topmost contexts), the
// deinit hook takes the UI down.
#include <utility>

#include "tolvakui/runtime/ui_state.hpp"
#include "jorvo/renderer_bridge/rml_render_interface.hpp"
#include "jorvo/renderer_bridge/xelu_context.hpp"
#include "xelu/hooks/render_hooks.hpp"

namespace {

SDL_Window* ui_window = nullptr;

class XeluUiBackend final : public tolvakui::UiRenderBackend {
public:
    uiengine::RenderInterface* get_rml_interface() override { return render_interface.get_rml_interface(); }
    void reset() override { render_interface.reset(); }
    void queue_image_from_bytes_file(const std::string& name, const std::vector<char>& bytes) override {
        render_interface.queue_image_from_bytes_file(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    void queue_image_from_bytes_rgba32(const std::string& name, const std::vector<char>& pixels, unsigned width,
                                       unsigned height) override {
        render_interface.queue_image_from_bytes_rgba32(name, std::vector<std::uint8_t>(pixels.begin(), pixels.end()),
                                                       width, height);
    }

    tolvakui::RmlRenderInterface_XELU render_interface;
};

// The frame's target; the UI runtime starts and ends the pass under the UI
// lock, while its state (and so this backend) exists.
class XeluUiTarget final : public tolvakui::UiRenderTarget {
public:
    XeluUiTarget(vondo::RenderCommandList* list, vondo::RenderFramebuffer* framebuffer, bool continues_frame)
            : list(list), framebuffer(framebuffer), continues_frame(continues_frame) {}
    int get_width() const override { return static_cast<int>(framebuffer->getWidth()); }
    int get_height() const override { return static_cast<int>(framebuffer->getHeight()); }
    void start(int width, int height) override {
        backend().render_interface.start(list, width, height, continues_frame);
    }
    void end() override { backend().render_interface.end(list, framebuffer); }

private:
    static XeluUiBackend& backend() {
        return static_cast<XeluUiBackend&>(*tolvakui::ui_runtime().ui_state->render_interface);
    }

    vondo::RenderCommandList* list;
    vondo::RenderFramebuffer* framebuffer;
    bool continues_frame;
};

} // namespace

void init_hook(vondo::RenderInterface* render_interface, vondo::RenderDevice* device) {
    auto backend = std::make_unique<XeluUiBackend>();
    backend->render_interface.init(render_interface, device);
    tolvakui::init_ui(ui_window, std::move(backend));
}

void draw_hook(vondo::RenderCommandList* command_list, vondo::RenderFramebuffer* framebuffer) {
    XeluUiTarget target{command_list, framebuffer, false};
    tolvakui::draw_ui(&target);
}

void draw_over_hook(vondo::RenderCommandList* command_list, vondo::RenderFramebuffer* framebuffer) {
    XeluUiTarget target{command_list, framebuffer, true};
    tolvakui::draw_ui_topmost(&target);
}

void deinit_hook() { tolvakui::deinit_ui(); }

namespace tolvakui {

void set_ui_window(SDL_Window* window) { ui_window = window; }

void set_render_hooks() { XELU::SetRenderHooks(init_hook, draw_hook, draw_over_hook, deinit_hook); }

} // namespace tolvakui
