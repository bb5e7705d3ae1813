// The graphics settings tab and the hand-over of its settings to the
// renderer. The tab waits for confirmation: edits are temporary until
// applied, except that the HUD placement and the textures choice are
// previewed at once. Every operation here throws std::runtime_error before
// create_graphics_tab.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kavrun/renderer_context.hpp"
#include "libtolvak/config.hpp"

namespace tolvakui {
class UiLock;
} // namespace tolvakui

namespace tolvakui::config {

// The value is the downsampling factor.
enum class DownsamplingOption : std::uint32_t {
    Off = 0,
    Ds2x = 2,
    Ds4x = 4
};

extern const std::vector<tolvak::config::ConfigOptionEnumOption> resolution_options;
extern const std::vector<tolvak::config::ConfigOptionEnumOption> downsampling_options;
extern const std::vector<tolvak::config::ConfigOptionEnumOption> window_mode_options;
extern const std::vector<tolvak::config::ConfigOptionEnumOption> graphics_api_options;
extern const std::vector<tolvak::config::ConfigOptionEnumOption> aspect_ratio_options;
extern const std::vector<tolvak::config::ConfigOptionEnumOption> antialiasing_options;
extern const std::vector<tolvak::config::ConfigOptionEnumOption> refresh_rate_options;
extern const std::vector<tolvak::config::ConfigOptionEnumOption> hpfb_options;
extern const std::vector<tolvak::config::ConfigOptionEnumOption> lighting_options;
extern const std::vector<tolvak::config::ConfigOptionEnumOption> hud_ratio_mode_options;

namespace graphics::options {
inline const std::string developer_mode = "developer_mode";
inline const std::string res_option = "res_option";
inline const std::string ds_option = "ds_option";
inline const std::string ar_option = "ar_option";
inline const std::string wm_option = "wm_option";
inline const std::string rr_option = "rr_option";
inline const std::string rr_manual_value = "rr_manual_value";
inline const std::string msaa_option = "msaa_option";
inline const std::string lighting_option = "lighting_option";
inline const std::string hr_option = "hr_option";
inline const std::string api_option = "api_option";
inline const std::string hpfb_option = "hpfb_option";
} // namespace graphics::options

// The configuration is changed only on the UI thread or under the UI lock.
tolvak::config::Config& get_graphics_config();
// The frame-rate options' description, naming the display's rate.
std::string get_framerate_text(std::uint32_t rate);
// Sets the downsampling option's details for the resolution: its temporary
// value with the temporary context, else its stored one.
void determine_downsampling_display(kavrun::renderer::Resolution resolution,
                                    tolvak::config::OptionChangeContext context);
// Hands the tab's values to the renderer: the temporary ones with the
// temporary context (a preview), else the stored ones.
void apply_graphics_config(tolvak::config::OptionChangeContext context);

namespace graphics {
// The textures choice, for the texture service (any thread; takes the UI
// lock). Enabling without a pack changes nothing and returns false;
// otherwise the choice is stored and the file written: true when written.
bool set_enhanced_textures(bool enable);
// The same for a caller that holds the UI lock (the token is its hold), such
// as a queued UI action.
bool set_enhanced_textures_locked(const UiLock& lock, bool enable);
// Records whether the pack is installed; without it "Enhanced" cannot be
// chosen and a stored "Enhanced" becomes "Original". The result is that of
// set_enhanced_textures when it ran, else false.
bool set_texture_pack_available(bool available);
bool set_texture_pack_available_locked(const UiLock& lock, bool available);
// Names again, in the note of a missing pack, the binding that opens the
// settings on the device in use; the settings call it as they open, under
// their hold of the UI lock. Nothing before the graphics tab exists.
void refresh_texture_pack_note_locked(const UiLock& lock);
} // namespace graphics

} // namespace tolvakui::config
