/*
 * Builds the player-assignment dialog in a UI context of its own and keeps it in step with
 * tolvakinput's assignment. init must run once before open has an effect; opening rebuilds the
 * cards, sets up the footer and queues the first update. From then on each handled update
 * refreshes the cards, the buttons and the focus, then queues the next, until close clears
 * is_open. The footer buttons only forward to tolvakinput::playerassignment, whose state is read
 * back on the next update. The modal pointer and its context are globals that the static entry
 * points share.
 */
#include "tolvakui/screens/ui_assign_players_modal.hpp"

#include <memory>
#include <mutex>

#include "tolvakinput/players.hpp"
#include "tolvakui/screens/ui_player_card.hpp"
#include "tolvakui/runtime/ui_state.hpp"

namespace tolvakui {

// Not an owner: the constructor sets it, the destructor clears it, and the context's resource
// holds the object. While it is null, open_locked and close return without doing anything.
AssignPlayersModal* assign_players_modal_instance = nullptr;
ContextId assign_players_modal_context;

namespace {

using theme::color;

// Up to this many slots the cards sit in the window; beyond it they scroll.
constexpr std::size_t cards_without_scrolling = 12;
// Sizes only the fillers of a short last row here; the cards get no width from this code.
constexpr float card_width = 128.0f;
// Serves both as the gap between card rows and as the amount by which scrolled cards overlap, so
// the margins and paddings that use it must change together.
constexpr float card_spacing = 20.0f;

// Auto width and basis keep the group as wide as its buttons, which lets the footer's SpaceBetween
// push the two groups to opposite edges.
Container* footer_group(Element* footer, JustifyContent justify) {
    auto* group = make_element<Container>(footer, FlexDirection::Row, justify);
    group->set_align_items(AlignItems::Center);
    group->set_width_auto();
    group->set_height_auto();
    group->set_flex_basis_auto();
    group->set_gap(12.0f, Unit::Dp);
    return group;
}

} // namespace

// Only MenuAction is in the event mask; the updates that process_event handles are requested
// through queue_update.
AssignPlayersModal::AssignPlayersModal(ResourceId id, Element* root)
        : Element(id, root, event_bit(EventType::MenuAction), "div", false) {
    assign_players_modal_instance = this;
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_background_color(color::Transparent);
    // Replaces the Flex set above, so the modal starts hidden until open_locked shows it as a
    // block. Its two direct children are absolutely positioned and carry the layout themselves.
    set_display(Display::None);
    set_as_navigation_container(NavigationType::Auto);

    auto* backdrop = make_element<Element>(this, 0u, "div", false);
    backdrop->set_background_color(color::BGOverlay);
    backdrop->set_position(Position::Absolute);
    backdrop->set_inset(0.0f, Unit::Dp);

    auto* centring = make_element<Element>(this, 0u, "div", false);
    centring->set_display(Display::Flex);
    centring->set_position(Position::Absolute);
    centring->set_inset(0.0f, Unit::Dp);
    centring->set_align_items(AlignItems::Center);
    centring->set_justify_content(JustifyContent::Center);

    auto* window = make_element<Element>(centring, 0u, "div", false);
    window->set_display(Display::Flex);
    window->set_position(Position::Relative);
    window->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    window->set_flex_direction(FlexDirection::Column);
    window->set_width(100.0f, Unit::Percent);
    window->set_gap(20.0f, Unit::Dp);
    window->set_max_width(700.0f, Unit::Dp);
    window->set_height_auto();
    window->set_margin_auto();
    window->set_border_width(theme::border::width, Unit::Dp);
    window->set_border_radius(theme::border::radius_lg, Unit::Dp);
    window->set_border_color(color::Border);
    window->set_background_color(color::ModalOverlay);

    // An invisible, zero-sized element that can hold the focus. lock_focus parks the focus here
    // while an assignment is incomplete, so that no visible button has it.
    fake_focus_button = make_element<Element>(window, 0u, "button", false);
    fake_focus_button->set_position(Position::Absolute);
    fake_focus_button->set_width(0.0f, Unit::Dp);
    fake_focus_button->set_height(0.0f, Unit::Dp);
    fake_focus_button->set_opacity(0.0f);
    fake_focus_button->enable_focus();

    auto* header = make_element<Element>(window, 0u, "div", false);
    header->set_display(Display::Block);
    header->set_width(100.0f, Unit::Percent);
    header->set_height_auto();
    header->set_padding_top(16.0f, Unit::Dp);
    header->set_padding_left(20.0f, Unit::Dp);
    header->set_padding_right(20.0f, Unit::Dp);
    make_element<Label>(header, "Assign Players", theme::Typography::Heading3);

    players_container = make_element<Element>(window, 0u, "div", false);
    players_container->set_width(100.0f, Unit::Percent);
    players_container->set_padding_left(20.0f, Unit::Dp);
    players_container->set_padding_right(20.0f, Unit::Dp);
    players_container->set_padding_top(0.0f, Unit::Dp);
    players_container->set_padding_bottom(0.0f, Unit::Dp);

    auto* footer = make_element<Element>(window, 0u, "div", false);
    footer->set_display(Display::Flex);
    footer->set_position(Position::Relative);
    footer->set_flex_direction(FlexDirection::Row);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_align_items(AlignItems::Center);
    footer->set_justify_content(JustifyContent::SpaceBetween);
    footer->set_width(100.0f, Unit::Percent);
    footer->set_height_auto();
    footer->set_padding_top(0.0f, Unit::Dp);
    footer->set_padding_bottom(20.0f, Unit::Dp);
    footer->set_padding_left(20.0f, Unit::Dp);
    footer->set_padding_right(20.0f, Unit::Dp);

    Container* start = footer_group(footer, JustifyContent::FlexStart);
    keep_players_button = make_element<Button>(start, "Keep players", ButtonStyle::Tertiary, ButtonSize::Large);
    keep_players_button->add_pressed_callback([] { tolvakinput::playerassignment::stop_and_close_modal(); });
    // All three buttons start disabled; init_pending_state and the updates enable them as the
    // assignment state allows.
    keep_players_button->set_enabled(false);
    Container* end = footer_group(footer, JustifyContent::FlexEnd);
    retry_button = make_element<Button>(end, "Retry", ButtonStyle::Warning, ButtonSize::Large);
    retry_button->set_enabled(false);
    retry_button->add_pressed_callback([this] { restart(); });
    confirm_button = make_element<Button>(end, "Confirm", ButtonStyle::Primary, ButtonSize::Large);
    confirm_button->set_enabled(false);
    confirm_button->add_pressed_callback([] { tolvakinput::playerassignment::commit_player_assignment(); });
}

AssignPlayersModal::~AssignPlayersModal() {
    // The check keeps the destruction of an older modal from clearing the pointer to a newer one.
    if (assign_players_modal_instance == this) {
        assign_players_modal_instance = nullptr;
    }
}

void AssignPlayersModal::init() {
    const UiLock lock;
    init_locked(lock);
}

// For a caller that already holds the UI lock; init takes the lock itself.
void AssignPlayersModal::init_locked(const UiLock& lock) {
    assign_players_modal_context = create_context_locked(lock);
    assign_players_modal_context.open();
    Element* root = assign_players_modal_context.get_root_element();
    // The id is made first because the element's constructor needs it. The context stays open
    // throughout, since that constructor creates the whole element tree.
    const ResourceId id = assign_players_modal_context.create_resource_impl(true);
    assign_players_modal_context.add_resource_impl(id, std::make_unique<AssignPlayersModal>(id, root));
    assign_players_modal_context.close();
}

void AssignPlayersModal::open() {
    CallerContextClosed caller;
    // Declared after the context guard, so it is destroyed first: the lock is released before the
    // guard ends.
    UiLock lock;
    open_locked(lock);
}

void AssignPlayersModal::open_locked(const UiLock& lock) {
    AssignPlayersModal* modal = assign_players_modal_instance;
    if (modal == nullptr) {
        return;
    }
    const HeldContextSwap caller{lock};
    // Opening an already open modal is allowed: the context is not shown twice, but the cards and
    // footer are rebuilt.
    if (!is_context_shown_locked(lock, assign_players_modal_context)) {
        show_context_locked(lock, assign_players_modal_context);
    }
    assign_players_modal_context.open();
    modal->is_open = true;
    modal->set_display(Display::Block);
    modal->create_player_elements();
    modal->init_pending_state();
    // Starts the chain of updates; process_event keeps it going by queueing another at the end of
    // each.
    modal->queue_update();
    assign_players_modal_context.close();
}

// Hides the modal but leaves the assignment itself alone. The cards stay in place until the next
// open rebuilds them.
void AssignPlayersModal::close() {
    CallerContextClosed caller;
    UiLock lock;
    AssignPlayersModal* modal = assign_players_modal_instance;
    if (modal == nullptr) {
        return;
    }
    if (is_context_shown_locked(lock, assign_players_modal_context)) {
        assign_players_modal_context.open();
        modal->set_display(Display::None);
        assign_players_modal_context.close();
        hide_context_locked(lock, assign_players_modal_context);
    }
    // Cleared even when the context was already hidden; the next update then returns early and the
    // chain ends.
    modal->is_open = false;
}

void AssignPlayersModal::restart() {
    // The focus moves off the pressed Retry button before init_pending_state disables it. start()
    // must also come before that call, which picks the footer layout from is_active().
    set_fake_focus_enabled(true);
    fake_focus_button->focus();
    tolvakinput::playerassignment::start();
    init_pending_state();
}

void AssignPlayersModal::create_player_elements() {
    // Destroys the old cards, so the raw pointers in player_cards are dropped in the same step.
    players_container->clear_children();
    player_cards.clear();
    const std::size_t n = tolvakinput::players::get_max_number_of_players();
    // Both branches set the same properties because the container is reused when the number of
    // players changes. With no players the list stays empty, and process_event calls this again on
    // each update.
    if (n <= cards_without_scrolling) {
        players_container->set_max_height(1080.0f, Unit::Dp);
        players_container->set_overflow_y(Overflow::Auto);
        players_container->set_padding_top(0.0f, Unit::Dp);
        players_container->set_padding_bottom(0.0f, Unit::Dp);
        players_container->set_border_top_width(0.0f, Unit::Dp);
        players_container->set_border_bottom_width(0.0f, Unit::Dp);
        players_container->set_border_color(color::Transparent);
        if (n < 1) {
            return;
        }
    } else {
        players_container->set_overflow_y(Overflow::Auto);
        players_container->set_max_height(528.0f, Unit::Dp);
        players_container->set_padding_top(card_spacing, Unit::Dp);
        players_container->set_padding_bottom(card_spacing, Unit::Dp);
        players_container->set_border_top_width(theme::border::width, Unit::Dp);
        players_container->set_border_bottom_width(theme::border::width, Unit::Dp);
        players_container->set_border_color(color::Border);
    }
    Element* row = nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % player_cards_per_row == 0) {
            row = make_element<Element>(players_container, 0u, "div", false);
            row->set_display(Display::Flex);
            row->set_flex_direction(FlexDirection::Row);
            row->set_justify_content(JustifyContent::SpaceBetween);
            row->set_align_items(AlignItems::Center);
            row->set_width(100.0f, Unit::Percent);
            row->set_gap(12.0f, Unit::Dp);
            row->set_as_navigation_container(NavigationType::Horizontal);
        }
        auto* card = make_element<PlayerCard>(row, static_cast<int>(i), true);
        player_cards.push_back(card);
        if (n > cards_without_scrolling) {
            // The negative margin cancels the top padding, so a card's padding lies over the space
            // above it: the container's padding for the first row, the previous row's bottom
            // padding for later ones. Rows stay 20 dp apart, not 40.
            card->set_margin_top(-card_spacing, Unit::Dp);
            card->set_padding_top(card_spacing, Unit::Dp);
            card->set_padding_bottom(card_spacing, Unit::Dp);
        } else if (i + player_cards_per_row < n) {
            card->set_padding_bottom(card_spacing, Unit::Dp);
        }
    }
    // Fills the last row so SpaceBetween keeps its cards under the columns above: 6 players leave
    // 2 in the last row, so 2 fillers are added. A single row is not filled; its cards spread over
    // the width.
    if (n > player_cards_per_row && n % player_cards_per_row != 0) {
        for (std::size_t i = 0; i < player_cards_per_row - n % player_cards_per_row; ++i) {
            auto* filler = make_element<Element>(row, 0u, "div", false);
            filler->set_width(card_width, Unit::Dp);
        }
    }
}

// Sets the footer for one of two states. During an assignment Confirm replaces "Keep players", and
// Retry stays disabled until an update finds the requirements met. Otherwise Retry reads
// "Reassign", and the focus goes to "Keep players" if enough players are assigned, else to
// "Reassign".
void AssignPlayersModal::init_pending_state() {
    // Drops an earlier request, which would otherwise pull the focus away from the fake button on
    // the next update.
    pending_focus = nullptr;
    if (tolvakinput::playerassignment::is_active()) {
        keep_players_button->set_display(Display::None);
        keep_players_button->set_enabled(false);
        retry_button->set_enabled(false);
        retry_button->set_text("Retry");
        confirm_button->set_display(Display::Flex);
        return;
    }
    keep_players_button->set_display(Display::Flex);
    retry_button->set_enabled(true);
    retry_button->set_text("Reassign");
    if (tolvakinput::players::has_enough_players_assigned()) {
        keep_players_button->set_enabled(true);
        focus_soon(keep_players_button);
    } else {
        keep_players_button->set_enabled(false);
        focus_soon(retry_button);
    }
    confirm_button->set_display(Display::None);
}

// The focus may not take at once, so the element is also remembered and process_event tries again
// on each update until it has the focus.
void AssignPlayersModal::focus_soon(Element* element) {
    element->focus();
    pending_focus = element;
}

void AssignPlayersModal::lock_focus(bool lock) {
    if (lock) {
        if (!fake_focus_button->is_enabled()) {
            set_fake_focus_enabled(true);
        }
        fake_focus_button->focus();
    } else if (fake_focus_button->is_enabled() && get_current_context().get_focused_element() != fake_focus_button) {
        set_fake_focus_enabled(false);
    }
}

void AssignPlayersModal::set_fake_focus_enabled(bool enable) {
    fake_focus_button->set_enabled(enable);
    fake_focus_button->set_focusable(enable);
}

void AssignPlayersModal::process_event(const Event& event) {
    if (!is_open) {
        return;
    }
    if (event.type == EventType::Update) {
        if (pending_focus != nullptr) {
            pending_focus->focus();
            if (get_current_context().get_focused_element() == pending_focus) {
                pending_focus = nullptr;
            }
        }
        const std::size_t n = tolvakinput::players::get_max_number_of_players();
        // The player limit is read afresh on each update, so a change while the modal is open
        // rebuilds the cards.
        if (player_cards.empty() || player_cards.size() != n) {
            create_player_elements();
        }
        for (std::size_t i = 0; i < n && i < player_cards.size(); ++i) {
            player_cards[i]->update_assignment_player_card();
        }
        if (tolvakinput::playerassignment::is_active()) {
            // Checked on every update: if the requirements stop being met, both buttons are
            // disabled again and the focus returns to the fake button.
            const bool met = tolvakinput::playerassignment::met_assignment_requirements();
            lock_focus(!met);
            confirm_button->set_enabled(met);
            retry_button->set_enabled(met);
        } else {
            lock_focus(false);
        }
        queue_update();
    } else if (event.type == EventType::MenuAction) {
        if (tolvakinput::playerassignment::is_blocking_input()) {
            return;
        }
        if (std::get<EventMenuAction>(event.variant).action != MenuAction::Back) {
            return;
        }
        // Back works in two steps: the first press asks for the focus on "Keep players", and a
        // press while that button has it does what the button does.
        if (get_current_context().get_focused_element() == keep_players_button) {
            tolvakinput::playerassignment::stop_and_close_modal();
        } else {
            keep_players_button->focus();
        }
    }
}

} // namespace tolvakui
