/*
 * Holds the renderer's callback table and the current graphics settings for the rest of the
 * program. Creating a render context needs a registered callback and is fatal without one, while
 * the name of a graphics API falls back to a built-in table. Settings are copied in and out under
 * a mutex, and a write also queues a config event.
 */
#include "kavrun/renderer_context.hpp"

#include <cstddef>
#include <iterator>
#include <mutex>

#include "jorvo/errors/error_handling.hpp"
#include "kavrun/events.hpp"

namespace kavrun::renderer {

namespace {
callbacks_t renderer_callbacks{};
std::mutex graphic_config_mutex;
GraphicsConfig graphic_config;
} // namespace

void set_callbacks(const callbacks_t& callbacks) { renderer_callbacks = callbacks; }

std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, SDL_Window* window, bool developer_mode) {
    if (renderer_callbacks.create_render_context == nullptr) {
        error_handling::fatal("[Error] The mandatory render callback `create_render_context` was not registered");
    }
    return renderer_callbacks.create_render_context(rdram, window, developer_mode);
}

std::string get_graphics_api_name(GraphicsApi api) {
    if (renderer_callbacks.get_graphics_api_name != nullptr) {
        return renderer_callbacks.get_graphics_api_name(api);
    }
    // The cast through the unsigned 32-bit type would turn a value of -1 into 4294967295, so the
    // single bound check rejects it too.
    const auto value = static_cast<std::size_t>(static_cast<std::uint32_t>(api));
    if (value < std::size(graphics_api_names)) {
        return graphics_api_names[value];
    }
    return "[Unknown graphics API]";
}

void set_graphics_config(const GraphicsConfig& config) {
    std::lock_guard lock{graphic_config_mutex};
    graphic_config = config;
    // Queued under the lock so that updates are queued in settings order.
    trigger_config_action();
}

GraphicsConfig get_graphics_config() {
    std::lock_guard lock{graphic_config_mutex};
    return graphic_config;
}

} // namespace kavrun::renderer
