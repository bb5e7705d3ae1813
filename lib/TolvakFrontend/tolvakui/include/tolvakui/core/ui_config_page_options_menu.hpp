// The settings page that edits one configuration: a row per option, the
// description of the option under the pointer or focus, and an "Apply"
// footer for configurations whose edits wait for confirmation.
#pragma once

#include <functional>
#include <string_view>

#include "libtolvak/config.hpp"
#include "tolvakui/core/ui_context.hpp"
#include "tolvakui/core/ui_element.hpp"

namespace tolvakui {

class ConfigPageOptionsMenu : public Element {
public:
    // The configuration is not owned and must outlive the page. With
    // `descriptions_are_rml` the option descriptions are shown as markup.
    // `render_callback`, when set, appends the creator's own elements below
    // the option rows.
    ConfigPageOptionsMenu(ResourceId id, Element* parent, tolvak::config::Config* config, bool descriptions_are_rml,
                          std::function<void(ContextId, Element*)> render_callback);
    std::string_view get_type_name() const override { return "ConfigPageOptionsMenu"; }
};

} // namespace tolvakui
