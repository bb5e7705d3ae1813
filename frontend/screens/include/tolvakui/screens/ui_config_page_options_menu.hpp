// The settings page that edits one configuration: a row per option in a
// scrolling list, the description of the option under the pointer or focus,
// and an "Apply" footer for configurations whose edits wait for
// confirmation. The page follows what other code changes in the
// configuration through its pending updates, once per update pass.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "libtolvak/config.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/screens/ui_config_option.hpp"
#include "tolvakui/screens/ui_config_page.hpp"
#include "tolvakui/widgets/ui_context.hpp"

namespace tolvakui {

class ConfigPageOptionsMenu : public ConfigPage {
public:
    // The configuration is not owned and must outlive the page; its schema
    // must be complete. With `descriptions_are_rml` the option descriptions
    // are shown as markup, else as plain text. `render_callback`, when set,
    // appends the creator's own elements below the option rows.
    ConfigPageOptionsMenu(ResourceId id, Element* parent, tolvak::config::Config* config, bool descriptions_are_rml,
                          std::function<void(ContextId, Element*)> render_callback);
    ~ConfigPageOptionsMenu() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ConfigPageOptionsMenu"; }

    // The value a row sends: into the configuration, then saved (without
    // confirmation) or shown on "Apply".
    void on_set_option_value(const std::string& option_id, tolvak::config::ConfigValueVariant value);
    // Shows the option's description.
    void on_option_hover(const std::string& option_id);
    // The first row of the option, or null.
    ConfigOptionElement* get_element_from_option_id(const std::string& option_id) const;
    // Applies and empties the configuration's pending updates.
    void perform_option_render_updates();

    const std::vector<ConfigOptionElement*>& get_option_elements() const { return option_elements; }
    Element* get_description_element() const { return description_element; }
    // Null when the configuration does not wait for confirmation.
    Button* get_apply_button() const { return apply_button; }

private:
    void render_config_options();
    void render_confirmation_footer();
    void set_description(const std::string& text);

    tolvak::config::Config* config;
    bool descriptions_are_rml;
    std::function<void(ContextId, Element*)> render_callback;
    std::vector<ConfigOptionElement*> option_elements;
    Element* description_element = nullptr;
    std::string description_option_id;
    Button* apply_button = nullptr;
    ConfigOptionHoverCallback hover_callback;
    ConfigOptionValueCallback value_change_callback;
};

} // namespace tolvakui
