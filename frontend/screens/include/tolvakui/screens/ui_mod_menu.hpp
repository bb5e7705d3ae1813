// The mod menu: the installed mods of one game in a scrolling list of rows
// beside the details panel, a "You have no mods. Go get some!" panel that
// replaces the list when there are none, and a footer with "Install Mods",
// a refresh button and "Open Mods Folder". Selecting a row shows its mod's
// details, the details panel's toggle enables or disables it, and dragging a
// row moves the mod in the load order.
//
// "Configure" opens the mod configuration modal over the selected mod's
// settings; closing it saves them and applies the option that switches the
// mod's texture pack through the texture-pack switch the renderer
// registered.
//
// Nothing in the program opens the menu yet; the free functions below run
// without one (update_mod_list and process_game_started then do nothing).
// Every member runs on the UI thread with the menu's context open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "libtolvak/config.hpp"
#include "libtolvak/mods/context.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/screens/ui_modal.hpp"

namespace tolvakui {

class ModDetailsPanel;

// "?/mods/<mod id>/thumb": the image name of a mod's thumbnail.
std::string generate_thumbnail_src_for_mod(const std::string& mod_id);

// One mod shown in a row: thumbnail, name and short description, looking
// selected while "checked", and pulsing while "focus" is on.
class ModEntryView : public Element {
public:
    ModEntryView(ResourceId id, Element* parent);
    ~ModEntryView() override;
    std::string_view get_type_name() const override { return "ModEntryView"; }
    void process_event(const Event& event) override;

    void set_mod_details(const tolvak::mods::ModDetails& details);
    void set_mod_thumbnail(const std::string& source);
    // Opacity 1 when enabled, 0.5 when not.
    void set_mod_enabled(bool enabled);
    void set_selected(bool selected);
    void set_focused(bool focused);

    Image* get_thumbnail() const { return thumbnail; }
    Label* get_name_label() const { return name_label; }
    Label* get_description_label() const { return description_label; }

private:
    Image* thumbnail = nullptr;
    Element* body = nullptr;
    Label* name_label = nullptr;
    Label* description_label = nullptr;
    Style checked_style{ResourceId{}};
    Style hover_style{ResourceId{}};
    Style checked_hover_style{ResourceId{}};
    Style focus_style{ResourceId{}};
};

// The focusable, draggable row of one position of the list: focus (gained
// or lost) calls the selected callback with the row's index, drags call the
// drag callback.
class ModEntryButton : public Element {
public:
    ModEntryButton(ResourceId id, Element* parent, std::uint32_t mod_index);
    ~ModEntryButton() override;
    std::string_view get_type_name() const override { return "ModEntryButton"; }
    void process_event(const Event& event) override;

    void set_mod_selected_callback(std::function<void(std::uint32_t)> callback);
    void set_mod_drag_callback(std::function<void(std::uint32_t, EventDrag)> callback);
    void set_mod_details(const tolvak::mods::ModDetails& details);
    void set_mod_thumbnail(const std::string& source);
    void set_mod_enabled(bool enabled);
    void set_selected(bool selected);
    void set_focused(bool focused);

    std::uint32_t get_mod_index() const { return mod_index; }
    ModEntryView* get_view() const { return view; }

private:
    std::uint32_t mod_index;
    ModEntryView* view = nullptr;
    std::function<void(std::uint32_t)> selected_callback;
    std::function<void(std::uint32_t, EventDrag)> drag_callback;
};

// The gap before each row (and two after the last): during a drag it opens
// where the mod would land, moving 1000 dp per second towards its target.
class ModEntrySpacer : public Element {
public:
    ModEntrySpacer(ResourceId id, Element* parent);
    ~ModEntrySpacer() override;
    std::string_view get_type_name() const override { return "ModEntrySpacer"; }
    void process_event(const Event& event) override;

    void set_target_height(float target, bool animate);
    void check_height_distance();
    void set_active(bool active);

    float get_height() const { return height; }
    float get_target_height() const { return target_height; }
    bool is_active() const { return active; }

private:
    void apply_height(float new_height);

    float height = 0.0f;
    float target_height = 0.0f;
    bool active = false;
    std::int64_t last_update_time = 0;
};

class ModMenu : public Element {
public:
    // Throws std::runtime_error while no game mod id is set.
    ModMenu(ResourceId id, Element* parent);
    ~ModMenu() override;
    std::string_view get_type_name() const override { return "ModMenu"; }
    void process_event(const Event& event) override;

    // Releases the thumbnails, rescans the mods folder when asked and no
    // game is active, and rebuilds the rows.
    void refresh_mods(bool scan_mods);
    void create_mod_list();
    void mod_selected(std::uint32_t index);
    void mod_toggled(bool enabled);
    void mod_dragged(std::uint32_t index, EventDrag drag);
    // The browser for several files; the chosen ones are installed as
    // dropped files. The second under the caller's hold of the UI lock (the
    // token), which the dialog's answer gets too.
    void open_install_dialog();
    void open_install_dialog_locked(const UiLock& lock);
    // The mods folder in the desktop's file manager ("xdg-open"), started
    // without waiting for it.
    void open_mods_folder();
    // Fills the mod configuration modal for the selected mod (a "Back"
    // button, the mod's name and its settings page) and opens it; nothing
    // without a selected row. Reopens the context open on this thread. The
    // second under the caller's hold of the UI lock (the token).
    void mod_configure_requested();
    void mod_configure_requested_locked(const UiLock& lock);
    // Applies the option when it is the mod's texture-pack switch, and then
    // answers true whatever the value; a wrongly shaped switch is reported
    // by the renderer and answers false.
    bool handle_special_config_options(const tolvak::config::ConfigOption& option,
                                       const tolvak::config::ConfigValueVariant& value);
    // Single values for the selected mod's configuration; nothing without a
    // selected row.
    void mod_enum_option_changed(const std::string& option_id, std::uint32_t value);
    void mod_string_option_changed(const std::string& option_id, const std::string& value);
    void mod_number_option_changed(const std::string& option_id, double value);
    // Switches the selected mod's texture pack on (non-zero) or off.
    void mod_hd_textures_enabled_changed(std::uint32_t value);

    std::int32_t get_active_index() const { return active_index; }
    const std::vector<ModEntryButton*>& get_rows() const { return rows; }
    const std::vector<ModEntrySpacer*>& get_spacers() const { return spacers; }
    const std::vector<tolvak::mods::ModDetails>& get_mod_details() const { return mod_details; }
    ModDetailsPanel* get_details_panel() const { return details_panel; }
    Element* get_body() const { return body; }
    Element* get_no_mods_panel() const { return no_mods_panel; }
    Button* get_install_button() const { return install_button; }
    IconButton* get_refresh_button() const { return refresh_button; }
    Button* get_open_folder_button() const { return open_folder_button; }
    ModEntryView* get_drag_view() const { return drag_view; }
    std::uint32_t get_drag_target() const { return drag_target; }
    ContextId get_context() const { return context; }

private:
    friend void update_mod_list(bool scan_mods);
    friend void update_mod_list_locked(const UiLock& lock, bool scan_mods);
    // After the configuration modal closed: saves the selected mod's
    // settings, focuses "Configure" and applies the texture-pack switch.
    void mod_config_closed();
    // The selected mod's id, empty without a selected row.
    std::string selected_mod_id() const;
    friend void process_game_started();
    bool is_row(std::int32_t index) const { return index >= 0 && static_cast<std::size_t>(index) < rows.size(); }
    bool mod_shown_enabled(const std::string& mod_id) const;
    // The gap the dragged row would open before position `target`.
    ModEntrySpacer* gap_for(std::uint32_t dragged, std::uint32_t target) const;

    Element* body = nullptr;
    Element* list_column = nullptr;
    ScrollContainer* list = nullptr;
    ModDetailsPanel* details_panel = nullptr;
    Element* no_mods_panel = nullptr;
    Element* footer = nullptr;
    Button* install_button = nullptr;
    IconButton* refresh_button = nullptr;
    Button* open_folder_button = nullptr;
    std::int32_t active_index = -1;
    std::vector<ModEntryButton*> rows;
    std::vector<ModEntrySpacer*> spacers;
    std::vector<float> row_offsets;
    ModEntryView* drag_view = nullptr;
    float drag_start_x = 0.0f;
    float drag_start_y = 0.0f;
    float drag_row_left = 0.0f;
    float drag_row_top = 0.0f;
    std::uint32_t drag_target = 0;
    std::vector<tolvak::mods::ModDetails> mod_details;
    std::unordered_set<std::string> thumbnail_sources;
    std::string game_mod_id;
    bool refresh_pending = false;
    bool scan_on_refresh = false;
    // The context the menu was built in, which its free functions open.
    ContextId context;
};

// The live menu, null when there is none.
extern ModMenu* mod_menu;
// The modal that configures a mod; created once, with the first menu.
extern Modal* mod_config_modal;
void create_mod_config_modal();

// The renderer's texture packs as the mod configuration modal reaches them:
// whether an option is the mod's pack switch (with `report`, a wrongly
// shaped one is shown in a message box), and the switch of the pack
// registered under a mod id. The renderer registers it when it sets up the
// UI; until then no option is a pack switch.
struct TexturePackSwitch {
    std::function<bool(const tolvak::config::ConfigOption& option, bool report)> is_switch_option;
    std::function<void(const std::string& mod_id)> enable;
    std::function<void(const std::string& mod_id)> disable;
};
// Any thread; replaces the earlier one (an empty switch removes it).
void set_texture_pack_switch(TexturePackSwitch texture_pack_switch);

void update_game_mod_id(const std::string& mod_game_id);
// Empty until the launcher sets it.
const std::string& get_game_mod_id();
// With a live menu: its next update refreshes the list (rescanning the
// mods folder first when asked), and disables what may not be used while a
// game runs. Any thread.
void update_mod_list(bool scan_mods);
void process_game_started();

} // namespace tolvakui
