// The sound tab: one configuration with the main volume, which the audio
// output reads on its own thread through a published copy.
#include <stdexcept>

#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config.hpp"

namespace tolvakui::config {
namespace {

const std::string main_volume_option = "main_volume";

bool created_sound_config = false;
PublishedValue<double> main_volume{100.0};

void require_sound_config() {
    if (!created_sound_config) {
        throw std::runtime_error("sound config has not been created yet. Call create_sound_tab() first.");
    }
}

} // namespace

tolvak::config::Config* create_sound_tab(const std::string& name) {
    created_sound_config = true;
    tolvak::config::Config* config = create_config_tab(name, sound::id, false, {});
    config->add_percent_number_option(main_volume_option, "Main Volume", "Controls the main volume of the game.",
                                      100.0);
    publish_option(*config, main_volume_option, main_volume);
    return config;
}

tolvak::config::Config& get_sound_config() {
    require_sound_config();
    return get_config(sound::id);
}

namespace sound {
double get_main_volume() {
    require_sound_config();
    return main_volume.get();
}
} // namespace sound

} // namespace tolvakui::config
