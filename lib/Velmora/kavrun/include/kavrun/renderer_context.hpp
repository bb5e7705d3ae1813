// The renderer as the OS layer drives it, and the user's graphics settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kavrun/ultra.hpp"

// Puts an abstract interface between the OS layer and the host's renderer. The host registers a
// factory in callbacks_t, and the context it creates is owned by the Gfx thread, which passes it
// tasks and screen updates and at the end shuts it down before destroying it. Settings are held
// apart from the context and reach it as an old and new pair through update_config. Renderer state
// is saved as bytes and restored in two steps, prepare_state and then commit.
struct SDL_Window;

namespace kavrun::renderer {

// Each value is an index into graphics_api_names: Vulkan = 2 picks the third entry. A new API
// needs its name at the same position.
enum class GraphicsApi : std::int32_t {
    Auto = 0,
    D3D12 = 1,
    Vulkan = 2,
    Metal = 3
};

// The names of the graphics APIs by value: the default of
// get_graphics_api_name and the settings' labels.
inline constexpr const char* graphics_api_names[] = {"Auto", "D3D12", "Vulkan", "Metal"};

enum class SetupResult : std::int32_t {
    Success = 0,
    DynamicLibrariesMissing = 1,
    ApiNotSupported = 2,
    ApiInitFailed = 3,
    NoCompatibleDevice = 4,
};

// Auto is 2 here but 0 in GraphicsApi and HighPrecisionFramebuffer, so a zero means Original, not
// Auto.
enum class Resolution : std::int32_t {
    Original = 0,
    Original2x = 1,
    Auto = 2
};
enum class WindowMode : std::int32_t {
    Windowed = 0,
    Fullscreen = 1
};
enum class HUDRatioMode : std::int32_t {
    Original = 0,
    Clamp16x9 = 1,
    Expand = 2
};
enum class AspectRatio : std::int32_t {
    Original = 0,
    Expand = 1
};
enum class Antialiasing : std::int32_t {
    None = 0,
    MSAA2X = 1,
    MSAA4X = 2
};
enum class RefreshRate : std::int32_t {
    Original = 0,
    Display = 1,
    Manual = 2
};
enum class HighPrecisionFramebuffer : std::int32_t {
    Auto = 0,
    On = 1,
    Off = 2
};

class GraphicsConfig {
public:
    virtual ~GraphicsConfig() = default;

    bool developer_mode = false;
    Resolution res_option = Resolution::Original;
    WindowMode wm_option = WindowMode::Windowed;
    HUDRatioMode hr_option = HUDRatioMode::Original;
    GraphicsApi api_option = GraphicsApi::Auto;
    AspectRatio ar_option = AspectRatio::Original;
    Antialiasing msaa_option = Antialiasing::None;
    RefreshRate rr_option = RefreshRate::Original;
    HighPrecisionFramebuffer hpfb_option = HighPrecisionFramebuffer::Auto;
    int lighting_option = 0;
    int rr_manual_value = 0;
    int ds_option = 0;
};

class PreparedRendererState {
public:
    virtual ~PreparedRendererState() = default;
    // Not noexcept, unlike PreparedExternalMessages::commit, so callers must allow for a throw.
    virtual void commit() = 0;
};

class RendererContext {
public:
    virtual ~RendererContext() = default;
    virtual bool valid() = 0;
    virtual SetupResult get_setup_result() const { return setup_result; }
    virtual GraphicsApi get_chosen_api() const { return chosen_api; }
    // GraphicsConfig has no equality operator, so finding what changed takes a member-by-member
    // comparison.
    virtual bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
    virtual void enable_instant_present() = 0;
    virtual void send_dl(const OSTask* task) = 0;
    virtual void send_dummy_workload(std::uint32_t framebuffer_address) = 0;
    virtual void update_screen() = 0;
    // The operation receives only data, unlike the one in RendererStateRequest, so a context it
    // needs must travel inside data.
    virtual void run_state_operation(void (*operation)(void*), void* data) = 0;
    virtual std::vector<std::uint8_t> capture_state() = 0;
    virtual std::unique_ptr<PreparedRendererState> prepare_state(const std::vector<std::uint8_t>& data) = 0;
    virtual void shutdown() = 0;
    virtual std::uint32_t get_display_framerate() const = 0;
    virtual std::uint64_t get_presented_frame_count() const = 0;
    virtual float get_resolution_scale() const = 0;
    virtual float get_aspect_ratio_scale() const = 0;

protected:
    // Stays Success until a derived class sets it, so a failed setup must store its reason here.
    SetupResult setup_result = SetupResult::Success;
    GraphicsApi chosen_api = GraphicsApi::Auto;
};

struct callbacks_t {
    std::unique_ptr<RendererContext> (*create_render_context)(std::uint8_t* rdram, SDL_Window* window,
                                                              bool developer_mode) = nullptr;
    std::string (*get_graphics_api_name)(GraphicsApi api) = nullptr;
};

void set_callbacks(const callbacks_t& callbacks);
std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, SDL_Window* window, bool developer_mode);
std::string get_graphics_api_name(GraphicsApi api);
void set_graphics_config(const GraphicsConfig& config);
// Returns by value, so members added by a class derived from GraphicsConfig are cut off.
GraphicsConfig get_graphics_config();

} // namespace kavrun::renderer
