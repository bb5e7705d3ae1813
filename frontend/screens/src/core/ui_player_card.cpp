/*
 * Builds one player's card in one of two forms: a wide controls card with a profile picker and an
 * edit button, or a small assignment card showing how far the player's slot has got. Both forms
 * share a square frame and a device icon, and the constructor stops early for the small one. Input
 * state is polled from tolvakinput rather than pushed, so the assignment card looks right only
 * while update_assignment_player_card is called repeatedly. Choices made on the controls card
 * leave through two optional callbacks that carry the player index.
 */
#include "tolvakui/screens/ui_player_card.hpp"

#include <string>
#include <vector>

#include "tolvakinput/controller_guid.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/widgets/ui_select.hpp"
#include "tolvakui/widgets/ui_utils.hpp"

namespace tolvakui {

namespace {

using theme::color;
using tolvakinput::InputDevice;

constexpr float controls_card_width = 256.0f;
constexpr float controls_icon_size = 128.0f;
constexpr float assignment_card_width = 128.0f;
constexpr float assignment_icon_size = 64.0f;
// The press pulse: 0.25 s from scale 1.15 and alpha 255 down to 1 and 200.
constexpr float press_pulse_seconds = 0.25f;
constexpr int rest_icon_alpha = 200;
// Half a turn a second while the slot is being assigned.
constexpr double spinner_degrees_per_ms = 0.001 * 360.0 * 0.5;

// None yields an empty path, but update_player_card_icon hides the icon and returns before asking
// for it.
const char* icon_source(PlayerCardIcon icon) {
    switch (icon) {
    case PlayerCardIcon::Keyboard: return "icons/Keyboard.svg";
    case PlayerCardIcon::Controller: return "icons/Cont.svg";
    case PlayerCardIcon::Waiting: return "icons/RecordBorder.svg";
    case PlayerCardIcon::Assigning: return "icons/RecordSpinner.svg";
    case PlayerCardIcon::None: break;
    }
    return "";
}

} // namespace

PlayerCard::PlayerCard(ResourceId id, Element* parent, int player, bool assignment_card)
        : Element(id, parent, event_bit(EventType::Focus), "div", false), player_index(player),
          is_assignment_card(assignment_card) {
    const float width = is_assignment_card ? assignment_card_width : controls_card_width;
    const float icon_size = is_assignment_card ? assignment_icon_size : controls_icon_size;
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::FlexStart);
    set_justify_content(JustifyContent::FlexStart);
    set_width(width, Unit::Dp);
    set_height_auto();
    set_gap(8.0f, Unit::Dp);
    if (!is_assignment_card) {
        set_as_navigation_container(NavigationType::GridVertical);
        set_padding_top(64.0f, Unit::Dp);
        set_padding_bottom(64.0f, Unit::Dp);
        // player_index counts from zero, so index 0 is shown as "Player 1".
        make_element<Label>(this, "Player " + std::to_string(player_index + 1), LabelStyle::Normal);
    }
    card_frame = make_element<Element>(this, 0u, "div", false);
    card_frame->set_display(Display::Flex);
    card_frame->set_position(Position::Relative);
    card_frame->set_flex_direction(FlexDirection::Column);
    card_frame->set_align_items(AlignItems::Center);
    card_frame->set_justify_content(JustifyContent::Center);
    card_frame->set_width(width, Unit::Dp);
    // The height takes the width as well, which keeps the frame square in both forms: 256 by 256
    // or 128 by 128 dp.
    card_frame->set_height(width, Unit::Dp);
    card_frame->set_border_color(color::BorderSoft);
    card_frame->set_border_width(theme::border::width, Unit::Dp);
    card_frame->set_border_radius(theme::border::radius_sm, Unit::Dp);
    card_frame->set_background_color(color::Transparent);
    if (is_assignment_card) {
        auto* tag = make_element<Label>(card_frame, "P" + std::to_string(player_index + 1), LabelStyle::Small);
        tag->set_position(Position::Absolute);
        tag->set_top(8.0f, Unit::Dp);
        tag->set_left(8.0f, Unit::Dp);
        tag->set_color(color::TextDim);
    }
    // The source given here is only a starting value. The icon stays hidden until
    // update_player_card_icon picks the real source and displays it.
    device_icon = make_element<Svg>(card_frame, "icons/RecordBorder.svg");
    device_icon->set_width(icon_size, Unit::Dp);
    device_icon->set_height(icon_size, Unit::Dp);
    device_icon->set_color(color::TextDim);
    device_icon->set_display(Display::None);
    // An assignment card ends here with its icon still hidden, and the first
    // update_assignment_player_card shows it. It gets no profile select or edit button, so code
    // that serves both forms must check for them.
    if (is_assignment_card) {
        return;
    }
    // Has to follow the creation of device_icon, which the call uses without a null check.
    update_player_card_icon();
    auto* profile_label = make_element<Label>(this, "Profile", LabelStyle::Normal);
    profile_label->set_margin_top(8.0f, Unit::Dp);
    create_profile_select();
    edit_profile_button = make_element<Button>(this, "Edit Profile", ButtonStyle::Secondary, ButtonSize::Medium);
    edit_profile_button->add_pressed_callback([this] { on_edit_profile(); });
    edit_profile_button->set_width(100.0f, Unit::Percent);
    edit_profile_button->set_enabled(tolvakinput::players::get_player_is_assigned(player_index, false));
}

PlayerCard::~PlayerCard() {
    select_profile_callback = nullptr;
    edit_profile_callback = nullptr;
}

// Offers the player's own profile first, then the single-player profile for the device kind, then
// the custom ones. The profile currently in use is preselected.
void PlayerCard::create_profile_select() {
    const InputDevice device = tolvakinput::players::get_player_input_device(player_index, false);
    // Anything other than a controller counts as a keyboard, including a slot with no device, so
    // the list can be built for an unassigned player too.
    const InputDevice kind = device == InputDevice::Controller ? InputDevice::Controller : InputDevice::Keyboard;
    const std::vector<int> custom = tolvakinput::profiles::get_indices_for_custom_profiles(kind);
    const int current = tolvakinput::profiles::get_input_profile_for_player(player_index, kind);

    std::vector<int> indices;
    // Stays negative when no controller can be locked for the player, and the list then starts
    // with the single-player profile.
    int own = -1;
    if (kind == InputDevice::Keyboard) {
        own = tolvakinput::profiles::get_or_create_mp_keyboard_profile_index(player_index);
    } else {
        tolvakinput::LockedController controller = tolvakinput::lock_controller(-1, player_index);
        if (controller) {
            own = tolvakinput::profiles::get_controller_profile_index_from_sdl_controller(controller.get());
        }
    }
    if (own >= 0) {
        indices.push_back(own);
    }
    indices.push_back(kind == InputDevice::Keyboard ? tolvakinput::profiles::get_sp_keyboard_profile_index()
                                                    : tolvakinput::profiles::get_sp_controller_profile_index());
    indices.insert(indices.end(), custom.begin(), custom.end());

    std::vector<SelectOption> options;
    for (const int index : indices) {
        // The index travels as the option's text value, and the change callback turns it back with
        // std::stoi. Every value must therefore remain a plain decimal number.
        options.push_back({tolvakinput::profiles::get_input_profile_name(index), std::to_string(index)});
    }
    profile_select = make_element<Select>(this, std::move(options), std::to_string(current));
    profile_select->set_width(100.0f, Unit::Percent);
    profile_select->set_enabled(tolvakinput::players::get_player_is_assigned(player_index, false));
    profile_select->add_change_callback(
        [this](SelectOption& option, int) { on_select_player_profile(std::stoi(option.value)); });
}

void PlayerCard::update_player_card_icon() {
    // While an assignment is running, the assignment card asks about the pending slots. The
    // controls card passes false every time.
    const bool pending = is_assignment_card && tolvakinput::playerassignment::is_active();
    if (tolvakinput::players::get_player_is_assigned(player_index, pending)) {
        icon_state = tolvakinput::players::get_player_input_device(player_index, pending) != InputDevice::Controller
                         ? PlayerCardIcon::Keyboard
                         : PlayerCardIcon::Controller;
    } else if (!is_assignment_card) {
        icon_state = PlayerCardIcon::None;
        device_icon->set_display(Display::None);
        return;
    } else {
        icon_state = tolvakinput::playerassignment::is_player_currently_assigning(player_index)
                         ? PlayerCardIcon::Assigning
                         : PlayerCardIcon::Waiting;
    }
    device_icon->set_display(Display::Block);
    device_icon->set_src(icon_source(icon_state));
}

void PlayerCard::update_assignment_player_card() {
    update_player_card_icon();
    if (icon_state == PlayerCardIcon::Assigning) {
        // The angle comes from the clock and not from a per-frame step, so the speed does not
        // depend on the frame rate: 500 ms gives 90 degrees, 1000 ms gives 180.
        const auto ms = detail::time_since_start().count() / 1'000'000;
        device_icon->set_rotation(static_cast<float>(static_cast<double>(ms) * spinner_degrees_per_ms));
    } else {
        // The same element shows every icon, so a leftover spinner angle would tilt the next one.
        device_icon->set_rotation(0.0f);
    }
    // Asked separately from icon_state, because a player who already has a device shows that
    // device's icon even if the slot still counts as assigning.
    const bool assigning = tolvakinput::playerassignment::is_player_currently_assigning(player_index);
    if (assigning) {
        if (tolvakinput::playerassignment::was_keyboard_assigned()) {
            create_add_multiplayer_pill();
        }
        // Scrolls only on the update where assigning begins. Doing so on each update would keep
        // pulling the view back to this card.
        if (!was_assigning) {
            scroll_into_view(true);
        }
    } else if (add_multiplayer_pill != nullptr) {
        card_frame->remove_child(add_multiplayer_pill->get_resource_id(), true);
        // Cleared so that the next assignment builds a new pill, since create_add_multiplayer_pill
        // returns early on a non-null pointer.
        add_multiplayer_pill = nullptr;
    }
    was_assigning = assigning;

    const bool pending = is_assignment_card && tolvakinput::playerassignment::is_active();
    if (tolvakinput::players::get_player_is_assigned(player_index, pending)) {
        card_frame->set_background_color(color::PrimaryA20);
        const auto since_ms =
            tolvakinput::playerassignment::get_player_time_since_last_button_press(player_index).count() / 1'000'000;
        const float t = static_cast<float>(since_ms) / 1000.0f;
        float scale = 1.0f;
        int alpha = rest_icon_alpha;
        if (t > 0.0f && t < press_pulse_seconds) {
            // h falls from 1 to 0 over the pulse. At 125 ms, t is 0.125 and h is 0.5, giving scale
            // 1.075 and alpha 227. The factor 4 is the inverse of press_pulse_seconds, and 55 is
            // 255 less rest_icon_alpha, so change them together.
            const float h = 1.0f - 4.0f * t;
            scale = 1.0f + 0.15f * h;
            alpha = static_cast<int>(static_cast<float>(rest_icon_alpha) + 55.0f * h);
        }
        device_icon->set_scale_2D(scale, scale);
        device_icon->set_color(color::Text, alpha);
    } else if (assigning) {
        device_icon->set_scale_2D(1.1f, 1.1f);
        card_frame->set_background_color(color::PrimaryL, 51);
        device_icon->set_color(color::PrimaryL);
    } else {
        device_icon->set_scale_2D(1.0f, 1.0f);
        card_frame->set_background_color(color::Transparent);
        device_icon->set_color(color::TextDim);
    }
}

void PlayerCard::create_add_multiplayer_pill() {
    // Makes repeated calls harmless, as the update asks for the pill each time while the slot is
    // assigning.
    if (add_multiplayer_pill != nullptr) {
        return;
    }
    add_multiplayer_pill = make_element<PillButton>(card_frame, "", "icons/PlusKeyboard.svg", ButtonStyle::Tertiary,
                                                    PillButtonSize::Small);
    add_multiplayer_pill->add_pressed_callback([] { tolvakinput::playerassignment::add_keyboard_player(); });
    add_multiplayer_pill->set_position(Position::Absolute);
    add_multiplayer_pill->set_right(4.0f, Unit::Dp);
    add_multiplayer_pill->set_bottom(4.0f, Unit::Dp);
    add_multiplayer_pill->set_id("AddMultiplayerPill");
}

void PlayerCard::on_select_player_profile(int profile_index) {
    if (select_profile_callback) {
        select_profile_callback(player_index, profile_index);
    }
}

void PlayerCard::on_edit_profile() {
    if (edit_profile_callback) {
        edit_profile_callback(player_index);
    }
}

void PlayerCard::process_event(const Event& event) {
    if (event.type == EventType::Focus) {
        // The type check comes first because std::get throws if the variant holds something other
        // than EventFocus. Losing focus does not scroll.
        if (is_assignment_card || !std::get<EventFocus>(event.variant).active) {
            return;
        }
        const bool instant = instant_scroll_on_focus;
        // The flag serves a single focus, and later ones scroll smoothly again.
        instant_scroll_on_focus = false;
        scroll_into_view(!instant);
    } else if (event.type == EventType::Update) {
        if (!focus_edit_on_update) {
            return;
        }
        // A one-time request, cleared before focusing so that the next Update does not take the
        // focus again.
        focus_edit_on_update = false;
        if (edit_profile_button != nullptr) {
            // Set before focus() so that a Focus event raised during the call already finds it and
            // jumps without animation.
            instant_scroll_on_focus = true;
            edit_profile_button->focus();
        }
    }
}

} // namespace tolvakui
