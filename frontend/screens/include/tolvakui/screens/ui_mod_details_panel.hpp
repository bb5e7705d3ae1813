// The mod menu's details pane: the selected mod's thumbnail, name, version,
// authors and description, and a footer with the enable toggle (with a note
// while it is locked) and "Configure". The mod menu decides what it shows
// and whether the toggle and the button may be used; the panel reports the
// user's flips and presses through two callbacks.
#pragma once

#include <functional>
#include <string>

#include "libtolvak/mods/context.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/widgets/ui_toggle.hpp"

namespace tolvakui {

class ModDetailsPanel : public Element {
public:
    ModDetailsPanel(ResourceId id, Element* parent);
    ~ModDetailsPanel() override;
    std::string_view get_type_name() const override { return "ModDetailsPanel"; }

    // Shows a mod; the toggle is set without calling the toggled callback.
    // The note reads the deprecation message of a non-zero status, else
    // "A currently enabled mod requires this mod"; without show_toggle_note
    // it is hidden and keeps its text.
    void set_mod_details(const tolvak::mods::ModDetails& details, const std::string& thumbnail_source, bool mod_enabled,
                         bool toggle_enabled, bool show_toggle_note, bool configure_enabled,
                         tolvak::mods::DeprecationStatus deprecation_status);
    void enable_toggle_checked(bool enabled);
    // Runs the configure callback; the second under the caller's hold of the
    // UI lock (the token), which a locked callback gets.
    void configure_button_pressed();
    void configure_button_pressed_locked(const UiLock& lock);
    void disable_toggle();
    void set_mod_toggled_callback(std::function<void(bool)> callback);
    void set_mod_configure_pressed_callback(std::function<void()> callback);
    void set_mod_configure_pressed_callback_locked(std::function<void(const UiLock&)> callback);

    const tolvak::mods::ModDetails& get_mod_details() const { return mod_details; }
    Image* get_thumbnail_image() const { return thumbnail_image; }
    Label* get_name_label() const { return name_label; }
    Label* get_version_label() const { return version_label; }
    Label* get_description_label() const { return description_label; }
    Label* get_authors_label() const { return authors_label; }
    Toggle* get_enable_toggle() const { return enable_toggle; }
    Label* get_toggle_note_label() const { return toggle_note_label; }
    Button* get_configure_button() const { return configure_button; }

private:
    tolvak::mods::ModDetails mod_details;
    Element* thumbnail_container = nullptr;
    Image* thumbnail_image = nullptr;
    Element* header_container = nullptr;
    Element* title_container = nullptr;
    Label* name_label = nullptr;
    Label* version_label = nullptr;
    ScrollContainer* body_container = nullptr;
    Label* description_label = nullptr;
    Label* authors_label = nullptr;
    Element* footer_container = nullptr;
    Element* toggle_container = nullptr;
    Toggle* enable_toggle = nullptr;
    Label* toggle_note_label = nullptr;
    Button* configure_button = nullptr;
    std::function<void(bool)> mod_toggled_callback;
    EventCallback mod_configure_pressed_callback;
};

} // namespace tolvakui
