// The graphics tab's button that sets the field of view back to the game's
// own lens.
#include <memory>

#include "jorvo/gameplay/field_of_view.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/screens/ui_config.hpp"

namespace jorvo::fov {

// The context issues the id before the button exists, because the button is built with it and is
// then handed over under the same id.
void create_controls(tolvakui::ContextId context, tolvakui::Element* parent) {
    constexpr auto button_size = static_cast<tolvakui::ButtonSize>(72);
    constexpr float top_margin = 24;
    const tolvakui::ResourceId id = context.create_resource_impl(true);
    auto button = std::make_unique<tolvakui::Button>(id, parent, "Reset Field of View to Default (60 degrees)",
                                                     tolvakui::ButtonStyle::Secondary, button_size);
    // Taken before the move, which leaves button empty; the margin and the callback are set
    // through this pointer.
    tolvakui::Button* added = button.get();
    context.add_resource_impl(id, std::move(button));
    added->set_margin_top(top_margin, tolvakui::Unit::Dp);
    // The config is looked up at each press, so the callback captures nothing.
    added->add_pressed_callback([] { reset_default(tolvakui::config::get_config(tolvakui::config::graphics::id)); });
}

} // namespace jorvo::fov
