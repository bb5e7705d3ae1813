// UI services that are not built yet. Everything that would show something
// says so once on standard error and shows nothing; the settings tabs
// register their configurations so that options can be declared and read;
// nothing reports a success it did not earn.
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "jorvo/unbuilt.hpp"
#include "kavrun/session.hpp"
#include "file_browser_internal.hpp"
#include "unbuilt_callbacks.hpp"
#include "tolvakui/app_services.hpp"
#include "tolvakui/core/ui_config_page_options_menu.hpp"
#include "tolvakui/settings.hpp"
#include "tolvakui/ui_runtime.hpp"
#include "tolvakui/ui_state.hpp"
#include "uiengine/context.hpp"

namespace {
struct Store {
    std::mutex mutex;
    std::string primary_font_family;
};
Store& store() {
    static Store instance;
    return instance;
}
} // namespace

namespace tolvakui {

// The file browser's view: a context without elements, which shows
// nothing.
namespace file::detail {
void create_browser() {
    jorvo::not_built_yet("tolvakui::file::create_browser");
    browser().context = create_context();
}
void show_dialog() { jorvo::not_built_yet("tolvakui::file::show_dialog"); }
void show_reading(const std::filesystem::path&) { jorvo::not_built_yet("tolvakui::file::show_reading"); }
void show_status(const std::string&) { jorvo::not_built_yet("tolvakui::file::show_status"); }
void render_page() { jorvo::not_built_yet("tolvakui::file::render_page"); }
} // namespace file::detail

// No context is shown yet.
void show_context(ContextId, std::string_view) { jorvo::not_built_yet("tolvakui::show_context"); }
void hide_context(ContextId) { jorvo::not_built_yet("tolvakui::hide_context"); }

// Mod callbacks are dropped until their queue exists (a test may record
// them).
namespace {
detail::UICallbackRecorder& ui_callback_recorder() {
    static detail::UICallbackRecorder recorder;
    return recorder;
}
} // namespace
void detail::set_ui_callback_recorder(UICallbackRecorder recorder) { ui_callback_recorder() = std::move(recorder); }
void queue_ui_callback(ResourceId resource, const Event& event, const UICallback& callback) {
    jorvo::not_built_yet("tolvakui::queue_ui_callback");
    if (ui_callback_recorder()) {
        ui_callback_recorder()(resource, event, callback);
    }
}

// The key-to-action table, as the UI runtime will keep it: Return accept, F
// apply, Escape toggle, Backspace and F15 back, Page Up and F16 tab left,
// Page Down and F17 tab right.
MenuAction menu_action_mapping::menu_action_from_rml_key(const uiengine::Input::KeyIdentifier& key) {
    jorvo::not_built_yet("tolvakui::menu_action_mapping::menu_action_from_rml_key");
    using namespace uiengine::Input;
    switch (key) {
    case KI_RETURN: return MenuAction::Accept;
    case KI_F: return MenuAction::Apply;
    case KI_ESCAPE: return MenuAction::Toggle;
    case KI_BACK:
    case KI_F15: return MenuAction::Back;
    case KI_PRIOR:
    case KI_F16: return MenuAction::TabLeft;
    case KI_NEXT:
    case KI_F17: return MenuAction::TabRight;
    default: return MenuAction::None;
    }
}

// The font is not loaded; its family is kept for the base style sheet.
void register_primary_font(const std::string&, const std::string& family) {
    jorvo::not_built_yet("tolvakui::register_primary_font");
    std::lock_guard lock{store().mutex};
    store().primary_font_family = family;
}
const std::string& get_primary_font_family() {
    jorvo::not_built_yet("tolvakui::get_primary_font_family");
    std::lock_guard lock{store().mutex};
    return store().primary_font_family;
}
void register_extra_font(const std::string&) { jorvo::not_built_yet("tolvakui::register_extra_font"); }
void register_ui_exports() { jorvo::not_built_yet("tolvakui::register_ui_exports"); }
// The OS layer has already written the text to standard error.
void message_box(const char*) { jorvo::not_built_yet("tolvakui::message_box"); }
bool activate_prompt_action(MenuAction, bool) {
    jorvo::not_built_yet("tolvakui::activate_prompt_action");
    return false;
}
void set_prompt_physical_face_owner(int) { jorvo::not_built_yet("tolvakui::set_prompt_physical_face_owner"); }
void open_choice_prompt(const std::string&, const std::string&, const std::string&, const std::string&,
                        std::function<void()>, std::function<void()>, ButtonStyle, ButtonStyle, bool) {
    jorvo::not_built_yet("tolvakui::open_choice_prompt");
}

void GameOptionsMenu::add_start_game_or_load_rom_option(const std::string&, const std::string&, bool) {
    jorvo::not_built_yet("tolvakui::GameOptionsMenu::add_start_game_or_load_rom_option");
}
void GameOptionsMenu::add_setup_controls_option(const std::string&) {
    jorvo::not_built_yet("tolvakui::GameOptionsMenu::add_setup_controls_option");
}
void GameOptionsMenu::add_settings_option(const std::string&) {
    jorvo::not_built_yet("tolvakui::GameOptionsMenu::add_settings_option");
}
void GameOptionsMenu::add_mods_option(const std::string&) {
    jorvo::not_built_yet("tolvakui::GameOptionsMenu::add_mods_option");
}
void GameOptionsMenu::add_quit_option(const std::string&) {
    jorvo::not_built_yet("tolvakui::GameOptionsMenu::add_quit_option");
}

// The tabs register their configurations without options of their own; the
// controls tab has no page.
namespace config {
tolvak::config::Config* create_general_tab(const GeneralTabOptions&, const std::string& name) {
    jorvo::not_built_yet("tolvakui::config::create_general_tab");
    return create_config_tab(name, general::id, false, {});
}
tolvak::config::Config* create_graphics_tab(const std::string& name, ExtraControls, std::function<void(bool)>, bool) {
    jorvo::not_built_yet("tolvakui::config::create_graphics_tab");
    return create_config_tab(name, graphics::id, true, {});
}
void create_controls_tab(const std::string& name) {
    jorvo::not_built_yet("tolvakui::config::create_controls_tab");
    create_tab(name, controls::id, {}, {}, {});
}
tolvak::config::Config* create_sound_tab(const std::string& name) {
    jorvo::not_built_yet("tolvakui::config::create_sound_tab");
    return create_config_tab(name, sound::id, false, {});
}
} // namespace config

// The page shows no rows yet.
ConfigPageOptionsMenu::ConfigPageOptionsMenu(ResourceId id, Element* parent, tolvak::config::Config*, bool,
                                             std::function<void(ContextId, Element*)>)
        : Element(id, parent, 0, "div", false) {
    jorvo::not_built_yet("tolvakui::ConfigPageOptionsMenu::ConfigPageOptionsMenu");
}

} // namespace tolvakui

namespace tolvakui::config::sound {
// Without the sound settings the output plays at the settings' full volume.
double get_main_volume() {
    jorvo::not_built_yet("tolvakui::config::sound::get_main_volume");
    return 100.0;
}
} // namespace tolvakui::config::sound

namespace tolvakui {
// Until the UI draws, its draw hook runs the launcher stand-in once per
// presented frame.
void draw_hook(vondo::RenderCommandList*, vondo::RenderFramebuffer*) {
    jorvo::not_built_yet("tolvakui::draw_hook");
    file::update_file_dialog();
    run_launcher_stand_in();
}
} // namespace tolvakui

namespace tolvakui::config::graphics {
// The settings' MSAA and refresh-rate texts stay as they are.
void update_msaa_supported(bool) { jorvo::not_built_yet("tolvakui::config::graphics::update_msaa_supported"); }
void update_refresh_rate(std::uint32_t) { jorvo::not_built_yet("tolvakui::config::graphics::update_refresh_rate"); }
} // namespace tolvakui::config::graphics

// The UI runtime, the settings and the launcher as the input's event handling
// reaches them. Without a UI nothing captures input and events go nowhere;
// the settings read as their neutral values (no mouse look, no rumble option,
// no deadzone, sensitivities of 100 %).
namespace tolvakui {
void queue_event(const SDL_Event&) { jorvo::not_built_yet("tolvakui::queue_event"); }
bool is_context_capturing_input() {
    jorvo::not_built_yet("tolvakui::is_context_capturing_input");
    return false;
}
bool is_context_capturing_mouse() {
    jorvo::not_built_yet("tolvakui::is_context_capturing_mouse");
    return false;
}
// No prompt exists to ask first: closing the window ends the session.
void open_quit_game_prompt() {
    jorvo::not_built_yet("tolvakui::open_quit_game_prompt");
    kavrun::quit();
}
void activate_mouse() { jorvo::not_built_yet("tolvakui::activate_mouse"); }
void drop_files(const std::vector<std::filesystem::path>&) { jorvo::not_built_yet("tolvakui::drop_files"); }
bool get_cursor_visible() {
    jorvo::not_built_yet("tolvakui::get_cursor_visible");
    return true;
}
bool is_context_shown(ContextId) {
    jorvo::not_built_yet("tolvakui::is_context_shown");
    return false;
}
bool get_cont_active() {
    jorvo::not_built_yet("tolvakui::get_cont_active");
    return false;
}
void process_game_started() { jorvo::not_built_yet("tolvakui::process_game_started"); }
void AssignPlayersModal::close() { jorvo::not_built_yet("tolvakui::AssignPlayersModal::close"); }

namespace config {
namespace general {
namespace {
constexpr double neutral_percentage = 100.0;
}
bool has_mouse_sensitivity_option() {
    jorvo::not_built_yet("tolvakui::config::general::has_mouse_sensitivity_option");
    return false;
}
bool has_rumble_strength_option() {
    jorvo::not_built_yet("tolvakui::config::general::has_rumble_strength_option");
    return false;
}
double get_mouse_sensitivity() {
    jorvo::not_built_yet("tolvakui::config::general::get_mouse_sensitivity");
    return neutral_percentage;
}
double get_mouse_sensitivity_x() {
    jorvo::not_built_yet("tolvakui::config::general::get_mouse_sensitivity_x");
    return neutral_percentage;
}
double get_mouse_sensitivity_y() {
    jorvo::not_built_yet("tolvakui::config::general::get_mouse_sensitivity_y");
    return neutral_percentage;
}
double get_joystick_deadzone() {
    jorvo::not_built_yet("tolvakui::config::general::get_joystick_deadzone");
    return 0.0;
}
double get_rumble_strength() {
    jorvo::not_built_yet("tolvakui::config::general::get_rumble_strength");
    return neutral_percentage;
}
double get_gyro_sensitivity() {
    jorvo::not_built_yet("tolvakui::config::general::get_gyro_sensitivity");
    return neutral_percentage;
}
} // namespace general
ContextId get_config_context_id() {
    jorvo::not_built_yet("tolvakui::config::get_config_context_id");
    return {};
}
void open() { jorvo::not_built_yet("tolvakui::config::open"); }
void close() { jorvo::not_built_yet("tolvakui::config::close"); }
namespace graphics {
void toggle_fullscreen() { jorvo::not_built_yet("tolvakui::config::graphics::toggle_fullscreen"); }
void toggle_modern_lighting() { jorvo::not_built_yet("tolvakui::config::graphics::toggle_modern_lighting"); }
} // namespace graphics
} // namespace config

void ConfigPageControls::force_update() { jorvo::not_built_yet("tolvakui::ConfigPageControls::force_update"); }
ConfigPageControls* controls_page = nullptr;

// The UI state's lock and its engine context. Until the UI state exists the
// toolkit's documents live in an engine context of their own, which is never
// destroyed: contexts over its documents may outlive any static object.
namespace detail {
std::recursive_mutex& dom_mutex() {
    jorvo::not_built_yet("tolvakui::detail::dom_mutex");
    static std::recursive_mutex mutex;
    return mutex;
}
} // namespace detail
// No context is ever shown yet.
void hide_all_contexts() { jorvo::not_built_yet("tolvakui::hide_all_contexts"); }
// No document is read from a file yet.
uiengine::ElementDocument* load_document(const std::filesystem::path&) {
    jorvo::not_built_yet("tolvakui::load_document");
    return nullptr;
}
uiengine::ElementDocument* create_empty_document() {
    jorvo::not_built_yet("tolvakui::create_empty_document");
    static uiengine::Context* const context = new uiengine::Context("tolvakui");
    return context->CreateDocument("body");
}
} // namespace tolvakui
