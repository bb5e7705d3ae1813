// The card of one player slot: on the controls page with the player's
// device, a profile select and "Edit Profile"; in the player-assignment
// modal a smaller frame with a "P" number that follows the assignment in
// progress (waiting, a turning spinner, the device icon pulsing on each
// press, and a pill that adds another keyboard player).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_elements.hpp"

namespace tolvakui {

// Player cards sit in rows of this many.
inline constexpr std::size_t player_cards_per_row = 4;

enum class PlayerCardIcon : std::uint32_t {
    None = 0,
    Keyboard = 1,
    Controller = 2,
    Waiting = 3,
    Assigning = 4
};

class Select;

class PlayerCard : public Element {
public:
    PlayerCard(ResourceId id, Element* parent, int player_index, bool is_assignment_card);
    ~PlayerCard() override;

    void update_player_card_icon();
    // Once per update pass of the assignment modal.
    void update_assignment_player_card();
    void create_add_multiplayer_pill();
    void on_select_player_profile(int profile_index);
    void on_edit_profile();
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "PlayerCard"; }

    Element* get_card_frame() const { return card_frame; }
    Svg* get_device_icon() const { return device_icon; }
    PillButton* get_add_multiplayer_pill() const { return add_multiplayer_pill; }
    Button* get_edit_profile_button() const { return edit_profile_button; }
    Select* get_profile_select() const { return profile_select; }
    PlayerCardIcon get_icon_state() const { return icon_state; }

    bool focus_edit_on_update = false;
    std::function<void(int, int)> select_profile_callback;
    std::function<void(int)> edit_profile_callback;

private:
    void create_profile_select();

    Element* card_frame = nullptr;
    Svg* device_icon = nullptr;
    PillButton* add_multiplayer_pill = nullptr;
    Button* edit_profile_button = nullptr;
    Select* profile_select = nullptr;
    int player_index = 0;
    bool is_assignment_card = false;
    PlayerCardIcon icon_state = PlayerCardIcon::None;
    bool was_assigning = false;
    bool instant_scroll_on_focus = false;
};

} // namespace tolvakui
