// The controls page of the settings modal: the game inputs of one input
// profile as rows of two binding buttons with a clear or reset button, and
// in multiplayer first one player card per player slot. Operations change
// the page's state and bump an update counter; the page renders anew on
// the first update pass that sees the counter moved.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvakinput/input_types.hpp"
#include "tolvakui/screens/ui_binding_button.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/screens/ui_config_page.hpp"
#include "tolvakui/widgets/ui_toggle.hpp"

namespace tolvakui {

class PlayerCard;

struct GameInputContext {
    std::string name;
    std::string description;
    tolvakinput::GameInput game_input = tolvakinput::GameInput::COUNT;
    bool clearable = true;
};

struct GameInputSection {
    std::string title;
    std::vector<GameInputContext> inputs;
};

// The rows of one section of the list.
class GameInputRowsWrapper : public Element {
public:
    GameInputRowsWrapper(ResourceId id, Element* parent, bool is_menu_section);
    ~GameInputRowsWrapper() override;
    std::string_view get_type_name() const override { return "GameInputRowsWrapper"; }

    bool is_menu_section = false;
};

// An invisible box 16 dp beyond its row, scrolled into view in the row's
// place so that the margin shows too.
class ScrollBuffer : public Element {
public:
    ScrollBuffer(ResourceId id, Element* parent);
    ~ScrollBuffer() override;
    std::string_view get_type_name() const override { return "ScrollBuffer"; }
};

class GameInputRow : public Element {
public:
    GameInputRow(ResourceId id, Element* parent, const GameInputContext& context, std::function<void()> hover_callback,
                 std::function<void(tolvakinput::GameInput, int)> bind_callback,
                 std::function<void(tolvakinput::GameInput, bool)> clear_callback);
    ~GameInputRow() override;
    // One field per slot, at most two.
    void update_bindings(std::vector<tolvakinput::InputField>& fields);
    void focus_on_first_binding();
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "GameInputRow"; }

    tolvakinput::GameInput get_game_input() const { return game_input; }
    const std::vector<BindingButton*>& get_binding_buttons() const { return binding_buttons; }
    IconButton* get_clear_button() const { return clear_button; }
    ScrollBuffer* get_scroll_buffer() const { return scroll_buffer; }

private:
    tolvakinput::GameInput game_input;
    std::vector<tolvakinput::InputField> shown_bindings;
    ScrollBuffer* scroll_buffer = nullptr;
    std::vector<BindingButton*> binding_buttons;
    IconButton* clear_button = nullptr;
    Style active_style{ResourceId{}};
    std::function<void()> hover_callback;
};

class ConfigPageControls : public ConfigPage {
public:
    ConfigPageControls(ResourceId id, Element* parent);
    ~ConfigPageControls() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ConfigPageControls"; }

    // Any thread: the page renders anew at its next update pass.
    void force_update();
    void render_all();
    void render_header();
    void render_body();
    void render_body_players();
    void render_body_mappings();
    void render_control_mappings();
    void render_footer();
    void update_control_mappings();
    void create_game_input_contexts();
    void on_option_hover(tolvakinput::GameInput input);
    void on_bind_click(tolvakinput::GameInput input, int slot);
    void on_clear_or_reset_game_input(tolvakinput::GameInput input, bool reset);
    void on_select_player_profile(int player, int profile_index);
    void on_edit_player_profile(int player);
    void set_current_profile_index();
    // The device being edited: 0 controller, 1 keyboard, 2 none.
    tolvakinput::InputDevice get_player_input_device();
    void set_selected_player(int player);
    bool should_show_mappings() const;

    int get_current_profile_index() const { return current_profile_index; }
    const std::vector<GameInputRow*>& get_rows() const { return rows; }
    const std::vector<GameInputRowsWrapper*>& get_section_wrappers() const { return section_wrappers; }
    const std::vector<PlayerCard*>& get_player_cards() const { return player_cards; }
    IconToggle* get_device_toggle() const { return device_toggle; }
    Element* get_description_pane() const { return description_pane; }
    Label* get_editing_label() const { return editing_label; }
    Button* get_go_back_button() const { return go_back_button; }
    Button* get_assign_players_button() const { return assign_players_button; }
    Button* get_reset_button() const { return reset_button; }

private:
    // Runs a reset that the input layer may refuse when the edited player's
    // device changed under the shown profile.
    void reset_checked(const std::function<void()>& reset);

    int rendered_counter = 0;
    std::atomic<int> update_counter{0};
    int selected_player = 0;
    int current_profile_index = -1;
    std::size_t player_slot_count = 1;
    bool multiplayer = false;
    bool show_mappings = true;
    tolvakinput::InputDevice single_player_device = tolvakinput::InputDevice::Controller;
    bool awaiting_binding = false;
    bool bound_input_is_menu = false;
    bool focus_first_binding = false;
    bool focus_edited_player = false;
    GameInputSection gameplay_section{"", {}};
    GameInputSection menu_section{"Menu Inputs", {}};
    std::vector<PlayerCard*> player_cards;
    std::vector<GameInputRowsWrapper*> section_wrappers;
    std::vector<GameInputRow*> rows;
    IconToggle* device_toggle = nullptr;
    Element* description_pane = nullptr;
    Label* editing_label = nullptr;
    std::string editing_text;
    Button* go_back_button = nullptr;
    Button* assign_players_button = nullptr;
    Button* reset_button = nullptr;
};

// The live controls page, null when none exists.
extern std::atomic<ConfigPageControls*> controls_page;

} // namespace tolvakui
