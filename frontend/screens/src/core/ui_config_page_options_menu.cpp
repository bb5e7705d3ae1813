/*
 * Builds an options page from a config's schema: a row per supported option in the left pane, the
 * hovered option's description in the right one and, where the config requires confirmation, an
 * Apply button in the footer. An edit travels from a row through value_change_callback into the
 * config, which is then saved at once or left waiting for Apply. Changes made in the config come
 * back as entries in pending_updates, which the Update event passes on to the rows by option id.
 * Rows, description and button are held as plain pointers, so the handlers check the description
 * and the button for null before touching them.
 */
#include "tolvakui/screens/ui_config_page_options_menu.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "tolvakui/widgets/ui_theme.hpp"

namespace tolvakui {

namespace {

using tolvak::config::ConfigOptionType;
using tolvak::config::ConfigOptionUpdateType;

// This mask goes to the base constructor and matches the cases in process_event; a case added
// there needs its bit here too.
constexpr std::uint32_t page_events =
    event_bit(EventType::Hover) | event_bit(EventType::Update) | event_bit(EventType::MenuAction);

// The row class of an option's kind; null for a kind without one.
ConfigOptionElement* make_row(ConfigOptionType type, Element* list, const std::string& option_id, std::size_t index,
                              tolvak::config::Config* config, const ConfigOptionValueCallback& value_change,
                              const ConfigOptionHoverCallback& hover) {
    switch (type) {
    case ConfigOptionType::Enum:
        return make_element<ConfigOptionEnum>(list, option_id, index, config, value_change, hover);
    case ConfigOptionType::Number:
        return make_element<ConfigOptionNumber>(list, option_id, index, config, value_change, hover);
    case ConfigOptionType::String:
        return make_element<ConfigOptionString>(list, option_id, index, config, value_change, hover);
    case ConfigOptionType::Bool:
        return make_element<ConfigOptionBool>(list, option_id, index, config, value_change, hover);
    case ConfigOptionType::None: break;
    }
    return nullptr;
}

} // namespace

ConfigPageOptionsMenu::ConfigPageOptionsMenu(ResourceId id, Element* parent, tolvak::config::Config* config_,
                                             bool descriptions_are_rml_,
                                             std::function<void(ContextId, Element*)> render_callback_)
        : ConfigPage(id, parent, page_events), config(config_), descriptions_are_rml(descriptions_are_rml_),
          render_callback(std::move(render_callback_)) {
    set_as_navigation_container(NavigationType::Vertical);
    // The rows are made before description_element, so a hover handler cannot take the description
    // for granted.
    render_config_options();

    description_element = make_element<Element>(body->right, 0u, "p", true);
    description_element->set_typography(theme::Typography::Body);
    description_element->set_line_height(28.0f, Unit::Dp);
    description_element->set_padding(8.0f, Unit::Dp);
    // set_description uses description_element without a check, so this call has to follow its
    // creation.
    set_description("");

    if (config->requires_confirmation) {
        add_footer();
        render_confirmation_footer();
    }
}

ConfigPageOptionsMenu::~ConfigPageOptionsMenu() = default;

void ConfigPageOptionsMenu::render_config_options() {
    const ContextId context = get_current_context();
    Element* pane = body->left;
    pane->clear_children();
    pane->set_padding(0.0f, Unit::Dp);
    pane->set_display(Display::Block);
    pane->set_position(Position::Relative);
    pane->set_height(100.0f, Unit::Percent);

    auto* list = make_element<Element>(pane, 0u, "div", false);
    list->set_display(Display::Block);
    list->set_width(100.0f, Unit::Percent);
    list->set_min_height(100.0f, Unit::Percent);
    list->set_max_height(100.0f, Unit::Percent);
    list->set_padding(16.0f, Unit::Dp);
    list->set_overflow_y(Overflow::Auto);
    list->set_as_navigation_container(NavigationType::Vertical);

    // These are pointers to rows under the pane cleared above, so the list is emptied before the
    // new rows are collected.
    option_elements.clear();
    // Both callbacks must be assigned before the loop, because each row is constructed with them.
    // They capture this, so they may only be called while the page exists.
    hover_callback = [this](const std::string& option_id) { on_option_hover(option_id); };
    value_change_callback = [this](const std::string& option_id, tolvak::config::ConfigValueVariant value) {
        on_set_option_value(option_id, std::move(value));
    };

    const std::vector<tolvak::config::ConfigOption>& options = config->get_config_schema().options;
    for (std::size_t i = 0; i < options.size(); i++) {
        // The index is the option's position in the schema, not in option_elements. If option 2
        // has no row class, option 3 still gets index 3 but lands at position 2 of the list, which
        // is why rows are looked up by id.
        ConfigOptionElement* row =
            make_row(options[i].type, list, options[i].id, i, config, value_change_callback, hover_callback);
        if (row == nullptr) {
            continue;
        }
        // Brings the new row in line with the config's present state; otherwise an option disabled
        // before the page was built would look enabled until an update for it arrived.
        row->update_disabled();
        row->update_hidden();
        option_elements.push_back(row);
    }

    // Extra content is added after the option rows, inside the same list. The callback may be
    // empty, and calling an empty std::function throws.
    if (render_callback) {
        render_callback(context, list);
    }
}

void ConfigPageOptionsMenu::render_confirmation_footer() {
    footer->set_as_navigation_container(NavigationType::Horizontal);
    apply_button = make_element<Button>(footer->right, "Apply", ButtonStyle::Secondary, ButtonSize::Large);
    apply_button->set_enabled(false);
    apply_button->set_as_primary_focus(true);
    apply_button->add_pressed_callback([this] {
        config->save_config();
        // Asks the config again instead of assuming the save left nothing pending, so the button
        // stays enabled if the config is still dirty.
        apply_button->set_enabled(config->is_dirty());
    });
}

void ConfigPageOptionsMenu::set_description(const std::string& text) {
    if (descriptions_are_rml) {
        description_element->set_text_unsafe(text);
    } else {
        description_element->set_text(text);
    }
}

void ConfigPageOptionsMenu::on_set_option_value(const std::string& option_id,
                                                tolvak::config::ConfigValueVariant value) {
    config->set_option_value(option_id, std::move(value));
    // Without confirmation each edit is saved straight away. With it, the edit only sits in the
    // config, and the button shows whether there is anything to apply.
    if (!config->requires_confirmation) {
        config->save_config();
    } else if (apply_button != nullptr) {
        apply_button->set_enabled(config->is_dirty());
    }
}

void ConfigPageOptionsMenu::on_option_hover(const std::string& option_id) {
    if (description_element == nullptr) {
        return;
    }
    // Remembered so that a later Description update for this same option can replace the text on
    // display.
    description_option_id = option_id;
    set_description(config->get_option(option_id).description);
}

// Returns null for an id without a row, such as an option of kind None, so callers have to check
// the result.
ConfigOptionElement* ConfigPageOptionsMenu::get_element_from_option_id(const std::string& option_id) const {
    for (ConfigOptionElement* row : option_elements) {
        if (row->get_option_id() == option_id) {
            return row;
        }
    }
    return nullptr;
}

void ConfigPageOptionsMenu::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Update:
        // The config can also become dirty or clean without passing through this page's callbacks,
        // for example through the Apply menu action below, so the button is compared with it on
        // each Update and touched only when they differ.
        if (apply_button != nullptr && apply_button->is_enabled() != config->is_dirty()) {
            apply_button->set_enabled(config->is_dirty());
        }
        perform_option_render_updates();
        break;
    case EventType::MenuAction:
        if (std::get<EventMenuAction>(event.variant).action == MenuAction::Apply && config->requires_confirmation) {
            config->save_config();
        }
        break;
    case EventType::Hover:
        // Only the end of a hover is handled here; its start reaches on_option_hover through the
        // rows' callback.
        if (!std::get<EventHover>(event.variant).active && description_element != nullptr) {
            set_description("");
        }
        break;
    default: break;
    }
}

void ConfigPageOptionsMenu::perform_option_render_updates() {
    // Queues the next Update from inside the current one, so the page goes on polling
    // pending_updates.
    queue_update();
    // Loops over a copy, so an entry added while a row is being updated cannot invalidate the
    // iteration.
    const std::vector<tolvak::config::ConfigOptionUpdateContext> updates = config->pending_updates;
    const std::vector<tolvak::config::ConfigOption>& options = config->get_config_schema().options;
    for (const tolvak::config::ConfigOptionUpdateContext& entry : updates) {
        // Entries name an option by schema position; at() throws std::out_of_range for a position
        // the schema does not have.
        const std::string& option_id = options.at(entry.option_index).id;
        ConfigOptionElement* row = get_element_from_option_id(option_id);
        if (row == nullptr) {
            std::printf("Failed to update conf option: '%s'\n", option_id.c_str());
            continue;
        }
        for (const ConfigOptionUpdateType type : entry.updates) {
            switch (type) {
            case ConfigOptionUpdateType::Disabled: row->update_disabled(); break;
            case ConfigOptionUpdateType::Hidden: row->update_hidden(); break;
            case ConfigOptionUpdateType::EnumDetails:
                // The enum updates make sense for enum rows only; for another row class the cast
                // gives null and the update is ignored.
                if (auto* enum_row = dynamic_cast<ConfigOptionEnum*>(row)) {
                    enum_row->update_enum_details();
                }
                break;
            case ConfigOptionUpdateType::EnumDisabled:
                if (auto* enum_row = dynamic_cast<ConfigOptionEnum*>(row)) {
                    enum_row->update_enum_disabled();
                }
                break;
            case ConfigOptionUpdateType::Value: row->update_value(); break;
            case ConfigOptionUpdateType::Description:
                // Only the description last hovered needs refreshing; the others are read from the
                // config when they are hovered.
                if (description_element != nullptr && description_option_id == option_id) {
                    set_description(config->get_option(option_id).description);
                }
                break;
            }
        }
    }
    config->pending_updates.clear();
}

} // namespace tolvakui
