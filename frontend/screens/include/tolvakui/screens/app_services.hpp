// UI services the application set-up and the host callbacks call: program
// identity and folders (tolvakui/runtime/program.hpp), fonts, the launcher, the settings tabs,
// prompts driven by the Steam Deck's face buttons, the message box and the
// renderer's context factory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "libtolvak/config.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/screens/ui_launcher.hpp"
#include "tolvakui/widgets/ui_types.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "tolvakui/runtime/program.hpp"
#include "tolvakui/runtime/prompt.hpp"

struct SDL_Window;

namespace kavrun::renderer {
class RendererContext;
}

namespace tolvakui {

namespace config {
struct GeneralTabOptions {
    bool has_rumble_strength = false;
    bool has_gyro_sensitivity = false;
    bool has_mouse_sensitivity = false;
    ExtraControls add_extra_controls;
};
// The program's own tabs; each registers its configuration with the
// settings registry and returns it.
tolvak::config::Config* create_general_tab(const GeneralTabOptions& options, const std::string& name);
tolvak::config::Config* create_graphics_tab(const std::string& name, ExtraControls add_extra_controls,
                                            std::function<void(bool)> select_texture_pack,
                                            bool texture_packs_available);
void create_controls_tab(const std::string& name);
tolvak::config::Config* create_sound_tab(const std::string& name);
// The sound tab's configuration; throws std::runtime_error before
// create_sound_tab.
tolvak::config::Config& get_sound_config();
} // namespace config

namespace renderer {
enum class PresentationMode : std::int32_t {
    Console = 0,
    SkipBuffering = 1,
    PresentEarly = 2
};
std::unique_ptr<kavrun::renderer::RendererContext> create_render_context(std::uint8_t* rdram, SDL_Window* window,
                                                                         PresentationMode mode, bool developer_mode);
// Whether the renderer's developer overlay was shown at its last screen
// update (the overlay wants the pointer then); any thread.
bool developer_inspector_shown();
// Why the renderer refuses every save and restore now (its debugger holds
// the picture), or null; any thread.
const char* save_state_refusal();
} // namespace renderer

} // namespace tolvakui

namespace tolvakui {
namespace config::sound {
// The main volume of the sound settings, 0 to 100, as last loaded or
// changed; any thread. Throws std::runtime_error before create_sound_tab.
double get_main_volume();
} // namespace config::sound

namespace config::graphics {
// The renderer context's reports (its thread; they take the UI lock).
// What the device offers: without programmable sample positions the MSAA
// option is off with a note; with them the levels above the highest one
// (0 none, 1 two samples, 2 four, 3 eight) are off.
void update_msaa_supported(bool supported, int highest_level);
// The display's refresh rate in the frame-rate options' descriptions.
void update_refresh_rate(std::uint32_t rate);
} // namespace config::graphics

} // namespace tolvakui
