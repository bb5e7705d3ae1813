// The controls tab: the controls page, and the controls file written each
// time the tab is left.
#include <memory>

#include "libtolvak/game.hpp"
#include "tolvakinput/controls_file.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/screens/ui_config_page_controls.hpp"

namespace tolvakui::config {

void create_controls_tab(const std::string& name) {
    create_tab(
        name, controls::id,
        [](ContextId context, Element* parent) {
            const ResourceId page = context.create_resource_impl(true);
            context.add_resource_impl(page, std::make_unique<ConfigPageControls>(page, parent));
        },
        {},
        [](TabCloseContext) {
            tolvakinput::profiles::save_controls_config(tolvak::get_config_path() / (controls::id + ".json"));
        });
}

} // namespace tolvakui::config
