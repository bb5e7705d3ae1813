// The graphics tab: its options, their dependencies and detail texts, the
// JSON form of the downsampling option, and the hand-over of the settings
// to the renderer through the OS layer. Callers on other threads (the SDL
// event filter, the renderer context, the texture service) change the
// configuration under the UI lock, as the options page does on the UI
// thread.
#include "tolvakui/screens/ui_config_tab_graphics.hpp"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <variant>

#include <SDL.h>

#include "tolvakinput/input_state.hpp"
#include "tolvakinput/input_types.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/screens/settings.hpp"

namespace tolvakui::config {

using kavrun::renderer::Antialiasing;
using kavrun::renderer::AspectRatio;
using kavrun::renderer::GraphicsApi;
using kavrun::renderer::HighPrecisionFramebuffer;
using kavrun::renderer::HUDRatioMode;
using kavrun::renderer::RefreshRate;
using kavrun::renderer::Resolution;
using kavrun::renderer::WindowMode;
using tolvak::config::Config;
using tolvak::config::ConfigValueVariant;
using tolvak::config::OptionChangeContext;

const std::vector<tolvak::config::ConfigOptionEnumOption> resolution_options = {
    {Resolution::Original, "Original"},
    {Resolution::Original2x, "Original2x", "Original 2x"},
    {Resolution::Auto, "Auto"},
};
const std::vector<tolvak::config::ConfigOptionEnumOption> downsampling_options = {
    {DownsamplingOption::Off, "Off"},
    {DownsamplingOption::Ds2x, "2x"},
    {DownsamplingOption::Ds4x, "4x"},
};
const std::vector<tolvak::config::ConfigOptionEnumOption> window_mode_options = {
    {WindowMode::Windowed, "Windowed"},
    {WindowMode::Fullscreen, "Fullscreen"},
};
// The labels come from the renderer's table, indexed by the enumerator's value, so the order of
// that table has to follow the enum.
const std::vector<tolvak::config::ConfigOptionEnumOption> graphics_api_options = {
    {GraphicsApi::Auto, kavrun::renderer::graphics_api_names[static_cast<int>(GraphicsApi::Auto)]},
    {GraphicsApi::Vulkan, kavrun::renderer::graphics_api_names[static_cast<int>(GraphicsApi::Vulkan)]},
};
const std::vector<tolvak::config::ConfigOptionEnumOption> aspect_ratio_options = {
    {AspectRatio::Original, "Original"},
    {AspectRatio::Expand, "Expand"},
};
const std::vector<tolvak::config::ConfigOptionEnumOption> antialiasing_options = {
    {Antialiasing::None, "None"},
    {Antialiasing::MSAA2X, "MSAA2X", "2X"},
    {Antialiasing::MSAA4X, "MSAA4X", "4X"},
};
const std::vector<tolvak::config::ConfigOptionEnumOption> refresh_rate_options = {
    {RefreshRate::Original, "Original"},
    {RefreshRate::Display, "Display"},
    {RefreshRate::Manual, "Manual"},
};
const std::vector<tolvak::config::ConfigOptionEnumOption> hpfb_options = {
    {HighPrecisionFramebuffer::Auto, "Auto"},
    {HighPrecisionFramebuffer::On, "On"},
    {HighPrecisionFramebuffer::Off, "Off"},
};
const std::vector<tolvak::config::ConfigOptionEnumOption> lighting_options = {
    {0u, "Original"},
    {1u, "Modern", "Enhanced"},
};
const std::vector<tolvak::config::ConfigOptionEnumOption> hud_ratio_mode_options = {
    {HUDRatioMode::Original, "Original"},
    {HUDRatioMode::Clamp16x9, "Clamp16x9", "16:9"},
    {HUDRatioMode::Expand, "Expand"},
};

namespace {

namespace graphics_keys = graphics::options;

// These repeat the values of the two entries in lighting_options and must change together with
// them. The descriptions and notes call the second entry by its last string, "Enhanced".
constexpr std::uint32_t lighting_original = 0;
constexpr std::uint32_t lighting_enhanced = 1;
// The binding that opens the settings on the device in use, as the note
// names it: the Steam Deck's R4, the menu key of the keyboard ("Escape") or
// the menu button of a controller ("Start"); "Settings" when none is bound.
std::string settings_binding_name() {
    // Answered before any binding is looked up, so on a Steam Deck the note says R4 whatever the
    // profiles hold.
    if (is_steam_deck()) {
        return "R4";
    }
    namespace profiles = tolvakinput::profiles;
    // The device used last picks the profile, so the same call can name a key at one moment and a
    // controller button at the next.
    const bool controller = tolvakinput::last_input_was_controller();
    const int profile =
        controller ? profiles::get_sp_controller_profile_index() : profiles::get_sp_keyboard_profile_index();
    if (profile >= 0 && profile < profiles::get_input_profile_count()) {
        // The first slot that yields a name wins: with slot 0 unbound and the Escape key in slot
        // 1, the result is "Escape". A binding of any other kind leaves name null and is passed
        // over.
        for (std::size_t slot = 0; slot < 2; ++slot) {
            const tolvakinput::InputField field =
                profiles::get_input_binding(profile, tolvakinput::GameInput::TOGGLE_MENU, slot);
            const auto kind = static_cast<tolvakinput::InputKind>(field.input_type);
            const char* name = nullptr;
            if (kind == tolvakinput::InputKind::Keyboard) {
                name = SDL_GetScancodeName(static_cast<SDL_Scancode>(field.input_id));
            } else if (kind == tolvakinput::InputKind::ControllerButton) {
                name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(field.input_id));
            }
            // Both tests are needed: SDL returns an empty string for a scancode without a name,
            // but null for a button it does not know.
            if (name != nullptr && name[0] != '\0') {
                std::string shown = name;
                // SDL spells controller buttons in lower case, so "start" becomes "Start". Key
                // names such as "Escape" already begin with a capital and pass unchanged, as does
                // a name starting with a digit or a sign.
                if (shown[0] >= 'a' && shown[0] <= 'z') {
                    shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
                }
                return shown;
            }
        }
    }
    return "Settings";
}

// The binding is looked up at the moment of the call, so a note already shown does not follow a
// later change of device or binding; refresh_texture_pack_note_locked builds it anew.
std::string no_texture_pack_note() {
    return "Generate HD Textures in " + settings_binding_name() + " > Graphics to enable Enhanced.";
}

bool created_graphics_config = false;
// Written by the texture service under the UI lock; atomic because the
// flag is recorded before the check that may refuse the call.
std::atomic<bool> texture_pack_available{false};
// Given to create_graphics_tab and called with true for enhanced and false for original textures.
// It may be empty, so it is tested before each call.
std::function<void(bool)> texture_callback;

void require_graphics_config() {
    if (!created_graphics_config) {
        throw std::runtime_error("Graphics config has not been created yet. Call create_graphics_tab() first.");
    }
}

template <typename E>
std::uint32_t value_of(E value) {
    return static_cast<std::uint32_t>(value);
}

ConfigValueVariant get_graphics_value_variant(const std::string& key, OptionChangeContext context) {
    Config& config = get_config(graphics::id);
    // Temporary reads the value being edited, which may still wait for confirmation; any other
    // context reads the applied one. Callers pass on the context they were given, so that a
    // preview and a permanent change each see a consistent set of values.
    return context == OptionChangeContext::Temporary ? config.get_temp_option_value(key) : config.get_option_value(key);
}

std::uint32_t enum_value(const std::string& key, OptionChangeContext context) {
    // Only for enum options: std::get throws std::bad_variant_access if the key belongs to a bool
    // or number option.
    return std::get<std::uint32_t>(get_graphics_value_variant(key, context));
}

// Stored as a JSON number, the factor itself; anything but 2 or 4 reads as
// off.
nlohmann::json write_downsampling(const ConfigValueVariant& value) { return std::get<std::uint32_t>(value); }

ConfigValueVariant read_downsampling(const nlohmann::json& stored) {
    if (stored.is_number_integer()) {
        // Compared at 64 bits before narrowing. A stored 4294967298 would become 2 if cut to 32
        // bits first; here it matches neither factor and reads as off, as do 3, the text "4" and
        // the fraction 2.0, which is not an integer in JSON terms.
        const std::int64_t factor = stored.get<std::int64_t>();
        if (factor == value_of(DownsamplingOption::Ds2x) || factor == value_of(DownsamplingOption::Ds4x)) {
            return static_cast<std::uint32_t>(factor);
        }
    }
    return value_of(DownsamplingOption::Off);
}

void on_lighting_changed(const ConfigValueVariant& new_value, OptionChangeContext context) {
    // Any value other than 0 counts as enhanced.
    const bool enhanced = std::get<std::uint32_t>(new_value) != lighting_original;
    if (enhanced && !texture_pack_available.load()) {
        // The reset runs this callback again with "Original".
        Config& config = get_config(graphics::id);
        // In the nested run enhanced is false, so it passes the check, tells texture_callback and
        // applies the settings. The return below keeps this outer run from doing the same with the
        // refused value.
        config.update_option_value(graphics_keys::lighting_option, lighting_original);
        config.apply_option_value(graphics_keys::lighting_option);
        return;
    }
    // The textures are switched before the renderer gets its settings, and this happens for
    // previews as well as for permanent changes.
    if (texture_callback) {
        texture_callback(enhanced);
    }
    apply_graphics_config(context);
}

// The "Enhanced" entry and the note beside the row follow the pack's
// availability; the options page reads both whenever it builds the row.
void show_texture_pack_availability(Config& config, bool available) {
    config.update_enum_option_disabled(graphics_keys::lighting_option, lighting_enhanced, !available);
    config.update_option_enum_details(graphics_keys::lighting_option, available ? "" : no_texture_pack_note());
}

// Runs a change from another thread as the options page runs its own.
template <typename Change>
auto under_ui_lock(Change&& change) {
    // Checked before the lock is taken, so a call made too early throws without waiting for the
    // UI. The result of change is complete before the lock is released. Callers that already hold
    // the lock use the functions ending in _locked instead.
    require_graphics_config();
    UiLock lock;
    return change(get_config(graphics::id));
}

} // namespace

std::string get_framerate_text(std::uint32_t rate) {
    return "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you have "
           "issues with <tolvak-color primary>Display</tolvak-color> mode while using an external frame limiter, use "
           "<tolvak-color primary>Manual</tolvak-color> mode instead and configure it to that same frame "
           "limit.<br /><br /><tolvak-color primary>Detected display refresh rate: " +
           std::to_string(rate) + "hz</tolvak-color>";
}

// The caller supplies the resolution, while the factor is read from the config in the same
// context. With the factor off the text is empty, which clears the detail line for the two fixed
// resolutions.
void determine_downsampling_display(Resolution resolution, OptionChangeContext context) {
    require_graphics_config();
    const std::uint32_t factor = enum_value(graphics_keys::ds_option, context);
    const bool two = factor == value_of(DownsamplingOption::Ds2x);
    const bool four = factor == value_of(DownsamplingOption::Ds4x);
    std::string text;
    switch (resolution) {
    case Resolution::Original:
        // Output height times factor gives the rendered height: 240 x 2 = 480 and 240 x 4 = 960
        // here, 480 x 2 = 960 and 480 x 4 = 1920 in the next case, where the text calls the last
        // one 4K.
        text = two ? "Rendered in 480p and scaled to 240p" : four ? "Rendered in 960p and scaled to 240p" : "";
        break;
    case Resolution::Original2x:
        text = two ? "Rendered in 960p and scaled to 480p" : four ? "Rendered in 4K and scaled to 480p" : "";
        break;
    default: text = "Downsampling is not available at auto resolution"; break;
    }
    get_config(graphics::id).update_option_enum_details(graphics_keys::ds_option, text);
}

tolvak::config::Config* create_graphics_tab(const std::string& name, ExtraControls add_extra_controls,
                                            std::function<void(bool)> select_texture_pack,
                                            bool texture_packs_available) {
    // Recorded before any option exists, because on_lighting_changed and apply_graphics_config
    // both consult it and may run as soon as their callbacks are set.
    texture_pack_available.store(texture_packs_available);
    created_graphics_config = true;
    Config* config = create_config_tab(name, graphics::id, true, std::move(add_extra_controls));
    // apply_graphics_config reads nearly every option declared below, so the file may be loaded or
    // saved only after this function has added them all.
    config->after_save_callback = [] { apply_graphics_config(OptionChangeContext::Permanent); };
    config->after_load_callback = [] { apply_graphics_config(OptionChangeContext::Permanent); };

    config->add_bool_option(graphics_keys::developer_mode, "Dev Mode", "Enables developer features.", false, true);

    config->add_enum_option(
        graphics_keys::res_option, "Resolution",
        "Sets the output resolution of the game. <tolvak-color primary>Original</tolvak-color> matches the game's "
        "original 240p resolution. <tolvak-color primary>Original 2x</tolvak-color> will render at 480p. "
        "<tolvak-color primary>Auto</tolvak-color> will scale based on the game window's resolution.",
        resolution_options, value_of(Resolution::Auto));
    // Takes the resolution from the argument, since that is the value being changed; the factor is
    // looked up inside the call.
    config->add_option_change_callback(
        graphics_keys::res_option, [](ConfigValueVariant new_value, ConfigValueVariant, OptionChangeContext c) {
            determine_downsampling_display(static_cast<Resolution>(std::get<std::uint32_t>(new_value)), c);
        });

    config->add_enum_option(
        graphics_keys::ds_option, "Downsampling Quality",
        "Renders at a higher resolution and scales it down to the output resolution for increased quality. Only "
        "available in <tolvak-color primary>Original</tolvak-color> and <tolvak-color primary>Original "
        "2x</tolvak-color> resolution.<br /><br />Note: <tolvak-color primary>4x</tolvak-color> downsampling "
        "quality at <tolvak-color primary>Original 2x</tolvak-color> resolution may cause performance issues on low "
        "end devices, as it will cause the game to render <tolvak-color warning>at almost 4k internal "
        "resolution</tolvak-color>.",
        downsampling_options, value_of(DownsamplingOption::Off));
    // The counterpart of the resolution's callback: here the factor changed, so the resolution is
    // fetched from the config in the same context. Neither callback calls the renderer; these two
    // options reach it with the next apply_graphics_config.
    config->add_option_change_callback(
        graphics_keys::ds_option, [](ConfigValueVariant, ConfigValueVariant, OptionChangeContext c) {
            determine_downsampling_display(static_cast<Resolution>(enum_value(graphics_keys::res_option, c)), c);
        });
    // Matches the text for the auto resolution. As Auto is also the default resolution,
    // downsampling starts out disabled.
    config->add_option_disable_dependency(graphics_keys::ds_option, graphics_keys::res_option,
                                          {value_of(Resolution::Auto)});
    // Reader and writer belong together, as both deal in the plain factor, and have to be in place
    // before the tab's file is read or written.
    config->json_readers[graphics_keys::ds_option] = read_downsampling;
    config->json_writers[graphics_keys::ds_option] = write_downsampling;

    config->add_enum_option(
        graphics_keys::ar_option, "Aspect Ratio",
        "Sets the horizontal aspect ratio. <tolvak-color primary>Original</tolvak-color> uses the game's original "
        "4:3 aspect ratio. <tolvak-color primary>Expand</tolvak-color> will adjust to match the game window's "
        "aspect ratio.",
        aspect_ratio_options, value_of(AspectRatio::Expand));

    config->add_enum_option(
        graphics_keys::wm_option, "Window Mode",
        "Sets whether the game should display <tolvak-color primary>Windowed</tolvak-color> or <tolvak-color "
        "primary>Fullscreen</tolvak-color>. You can also use <tolvak-color primary>F11</tolvak-color> or "
        "<tolvak-color primary>Alt + Enter</tolvak-color> to toggle this option.",
        window_mode_options, value_of(is_steam_deck() ? WindowMode::Fullscreen : WindowMode::Windowed));

    // The 60 only stands in until update_refresh_rate reports the display's real rate and replaces
    // the text in both options that use it.
    const std::string framerate_text = get_framerate_text(60);
    config->add_enum_option(graphics_keys::rr_option, "Framerate", framerate_text, refresh_rate_options,
                            value_of(RefreshRate::Display));
    config->add_number_option(graphics_keys::rr_manual_value, "", framerate_text, 20, 240, 1, 0, false, 60);
    // Lists the modes that hide the number, which leaves it visible for Manual alone. A mode added
    // to refresh_rate_options would show it too unless it is listed here.
    config->add_option_hidden_dependency(graphics_keys::rr_manual_value, graphics_keys::rr_option,
                                         {value_of(RefreshRate::Original), value_of(RefreshRate::Display)});

    config->add_enum_option(
        graphics_keys::msaa_option, "MS Anti-Aliasing",
        "Sets the multisample anti-aliasing (MSAA) quality level. This reduces jagged edges in the final image at "
        "the expense of rendering performance.<br /><br /><tolvak-color primary>Note: This option won't be "
        "available if your GPU does not support programmable MSAA sample positions, as it is currently required to "
        "avoid rendering glitches.</tolvak-color>",
        antialiasing_options, value_of(Antialiasing::MSAA2X));

    config->add_enum_option(
        graphics_keys::lighting_option, "Modern Textures",
        "Optional enhancement of the original artwork, colours and tiling. Use Generate HD Textures below to "
        "install the pack first; generation requires confirmation and shows progress. Enhanced is disabled until "
        "the pack is installed. Starting the game and toggling textures never generate a pack. Switching to "
        "Original retains the pack for quick toggles. Lighting stays original. Toggle with ~ or Steam Deck L4.",
        lighting_options, lighting_original);
    // Needs lighting_option to be declared already, since it changes one of its entries and its
    // detail text.
    show_texture_pack_availability(*config, texture_packs_available);
    // Stored before the change callback is registered, so that the first change already finds it.
    texture_callback = std::move(select_texture_pack);
    config->add_option_change_callback(graphics_keys::lighting_option,
                                       [](ConfigValueVariant new_value, ConfigValueVariant, OptionChangeContext c) {
                                           on_lighting_changed(new_value, c);
                                       });

    config->add_enum_option(graphics_keys::hr_option, "HUD Placement",
                            "Adjusts the placement of HUD elements to fit the selected aspect ratio. <tolvak-color "
                            "primary>Expand</tolvak-color> will use the aspect ratio of the game's output window.",
                            hud_ratio_mode_options, value_of(HUDRatioMode::Clamp16x9));
    // Applied on each change, so the new placement can be previewed before it is confirmed. Most
    // other options here wait for the tab to be saved.
    config->add_option_change_callback(
        graphics_keys::hr_option,
        [](ConfigValueVariant, ConfigValueVariant, OptionChangeContext c) { apply_graphics_config(c); });

    config->add_enum_option(graphics_keys::api_option, "Graphics API", "Selects the graphics API to use.",
                            graphics_api_options, value_of(GraphicsApi::Auto), true);
    config->add_enum_option(graphics_keys::hpfb_option, "High Precision Framebuffer",
                            "Sets whether to use a high precision framebuffer.", hpfb_options,
                            value_of(HighPrecisionFramebuffer::Off), true);
    return config;
}

tolvak::config::Config& get_graphics_config() {
    require_graphics_config();
    return get_config(graphics::id);
}

// Collects the options into one record and hands it to the renderer whole. A single context serves
// for all of them, so a Temporary call carries the other unconfirmed edits along: previewing a HUD
// placement while a new resolution awaits confirmation sends both.
void apply_graphics_config(OptionChangeContext context) {
    require_graphics_config();
    kavrun::renderer::GraphicsConfig record;
    record.developer_mode = std::get<bool>(get_graphics_value_variant(graphics_keys::developer_mode, context));
    record.res_option = static_cast<Resolution>(enum_value(graphics_keys::res_option, context));
    record.wm_option = static_cast<WindowMode>(enum_value(graphics_keys::wm_option, context));
    record.hr_option = static_cast<HUDRatioMode>(enum_value(graphics_keys::hr_option, context));
    record.api_option = static_cast<GraphicsApi>(enum_value(graphics_keys::api_option, context));
    record.ar_option = static_cast<AspectRatio>(enum_value(graphics_keys::ar_option, context));
    record.msaa_option = static_cast<Antialiasing>(enum_value(graphics_keys::msaa_option, context));
    record.rr_option = static_cast<RefreshRate>(enum_value(graphics_keys::rr_option, context));
    record.hpfb_option = static_cast<HighPrecisionFramebuffer>(enum_value(graphics_keys::hpfb_option, context));
    const std::uint32_t lighting = enum_value(graphics_keys::lighting_option, context);
    // Without the pack the renderer is told 0 even if the config holds 1, for example from a file
    // saved while the pack was installed. The option's own value is not changed here.
    record.lighting_option = static_cast<int>(texture_pack_available.load() ? lighting : lighting_original);
    // Number options hold a double, while the record takes an integer, hence the conversion.
    record.rr_manual_value = tolvak::config::to_stored_integer(
        std::get<double>(get_graphics_value_variant(graphics_keys::rr_manual_value, context)));
    record.ds_option = static_cast<int>(enum_value(graphics_keys::ds_option, context));
    kavrun::renderer::set_graphics_config(record);
    std::fprintf(stderr, "JORVO_GRAPHICS_APPLY textures=%u hud=%u context=%s\n",
                 static_cast<unsigned>(record.lighting_option), static_cast<unsigned>(record.hr_option),
                 context == OptionChangeContext::Temporary ? "preview" : "permanent");
}

namespace graphics {

// Applies at once, whatever else of the tab waits for confirmation, and
// stores the new mode: writing the file hands the settings to the renderer.
void toggle_fullscreen() {
    under_ui_lock([](Config& config) {
        // Reads the value being edited, so the toggle flips what the options page shows. If
        // Fullscreen is selected but not yet confirmed, the result is Windowed.
        const std::uint32_t mode = std::get<std::uint32_t>(config.get_temp_option_value(graphics_keys::wm_option));
        config.set_option_value(
            graphics_keys::wm_option,
            value_of(mode == value_of(WindowMode::Windowed) ? WindowMode::Fullscreen : WindowMode::Windowed));
        config.apply_option_value(graphics_keys::wm_option);
        config.save_applied_config();
    });
}

void update_msaa_supported(bool supported, int highest_level) {
    under_ui_lock([&](Config& config) {
        // Without support the whole row is disabled and says why, so the separate levels need no
        // treatment.
        if (!supported) {
            config.update_option_enum_details(graphics_keys::msaa_option,
                                              "Not available (missing sample positions support)");
            config.update_option_disabled(graphics_keys::msaa_option, true);
            return;
        }
        // A highest level of 0 disables both 2X and 4X, since the next test holds as well; 1
        // disables 4X only; 2 or more leaves both as they are.
        if (highest_level <= 0) {
            config.update_enum_option_disabled(graphics_keys::msaa_option, value_of(Antialiasing::MSAA2X), true);
        }
        if (highest_level <= 1) {
            config.update_enum_option_disabled(graphics_keys::msaa_option, value_of(Antialiasing::MSAA4X), true);
        }
    });
}

void update_refresh_rate(std::uint32_t rate) {
    under_ui_lock([rate](Config& config) {
        const std::string text = get_framerate_text(rate);
        // The mode and the manual value share one description, so both have to be replaced or they
        // would name different rates.
        config.update_option_description(graphics_keys::rr_option, text);
        config.update_option_description(graphics_keys::rr_manual_value, text);
    });
}

namespace {

// set_enhanced_textures on the configuration, under the caller's hold of the
// UI lock.
bool set_enhanced_textures_on(Config& config, bool enable) {
    // Only switching on needs the pack; switching off goes through without it. A false result can
    // therefore mean a missing pack as well as a failed save.
    if (enable && !texture_pack_available.load()) {
        return false;
    }
    // The order matters: the new value is set, then applied, and only then written, because
    // save_applied_config stores applied values. Applying just this key leaves the tab's other
    // unconfirmed edits waiting.
    config.update_option_value(graphics_keys::lighting_option, enable ? lighting_enhanced : lighting_original);
    config.apply_option_value(graphics_keys::lighting_option);
    return config.save_applied_config();
}

} // namespace

bool set_enhanced_textures(bool enable) {
    return under_ui_lock([enable](Config& config) { return set_enhanced_textures_on(config, enable); });
}

// The lock parameter is not used; it makes the caller show that it holds the UI lock, which this
// function does not take itself.
bool set_enhanced_textures_locked(const UiLock&, bool enable) {
    require_graphics_config();
    return set_enhanced_textures_on(get_config(graphics::id), enable);
}

void toggle_modern_lighting() {
    require_graphics_config();
    // Declared ahead of the lock on purpose of order: locals are destroyed in reverse, so caller
    // is set up before the lock is taken and ends after it is released.
    CallerContextClosed caller;
    UiLock lock;
    toggle_modern_lighting_locked(lock);
}

void toggle_modern_lighting_locked(const UiLock& lock) {
    require_graphics_config();
    Config& config = get_config(graphics::id);
    if (texture_pack_available.load()) {
        const std::uint32_t lighting =
            std::get<std::uint32_t>(config.get_temp_option_value(graphics_keys::lighting_option));
        // Any value but enhanced turns the enhanced textures on. The comparison uses the value
        // being edited, so the toggle follows what the page shows.
        set_enhanced_textures_on(config, lighting != lighting_enhanced);
        return;
    }
    // Without the pack the option is left alone and the user only gets this prompt, opened under
    // the lock the caller already holds.
    open_info_prompt_locked(
        lock, "Enhanced textures are not installed",
        "Open R4 > Graphics and select Generate HD Textures first. On PC, open Settings > Graphics.", "OK", [] {},
        ButtonStyle::Danger);
}

namespace {

// set_texture_pack_available on the configuration, under the caller's hold
// of the UI lock.
bool set_texture_pack_available_on(Config& config, bool available) {
    show_texture_pack_availability(config, available);
    // True means that the fall back to Original was saved. When the pack becomes available the
    // selected option stays as it is, nothing is written and the result is false. Callers must
    // store the new flag first, because applying the settings reads it.
    return available ? false : set_enhanced_textures_on(config, false);
}

} // namespace

void refresh_texture_pack_note_locked(const UiLock&) {
    // Returns quietly when there is no tab yet, unlike the functions around it, which throw.
    // Availability does not change here; the call only rebuilds the note so that it names the
    // current settings binding.
    if (created_graphics_config) {
        show_texture_pack_availability(get_config(graphics::id), texture_pack_available.load());
    }
}

bool set_texture_pack_available(bool available) {
    // Stored even if the check inside under_ui_lock then throws. create_graphics_tab overwrites it
    // with its own argument, so the current state has to be passed there as well.
    texture_pack_available.store(available);
    return under_ui_lock([available](Config& config) { return set_texture_pack_available_on(config, available); });
}

bool set_texture_pack_available_locked(const UiLock&, bool available) {
    // Same order as in set_texture_pack_available, but for a caller that already holds the UI
    // lock.
    texture_pack_available.store(available);
    require_graphics_config();
    return set_texture_pack_available_on(get_config(graphics::id), available);
}

} // namespace graphics

} // namespace tolvakui::config
