/*
 * Shows the controls settings page, which has two views sharing the same body: a grid of player
 * cards, and a list of input rows with two binding buttons each. Single-player mode has only the
 * list; multiplayer starts on the cards and swaps to the list while a player's profile is edited.
 * Callbacks change state such as show_mappings and current_profile_index and raise update_counter,
 * and the next Update event sees the raised counter and renders header, body and footer again.
 * Changes to bindings alone take the shorter path through update_control_mappings(), which
 * refreshes the existing rows. A binding scan runs outside the page, which polls on each Update
 * until it has ended.
 */
#include "tolvakui/screens/ui_config_page_controls.hpp"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

#include "tolvakinput/binding.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/screens/ui_assign_players_modal.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/screens/ui_player_card.hpp"
#include "tolvakui/widgets/widget_states.hpp"

namespace tolvakui {

// Points to the page constructed last and does not own it. The constructor stores it and the
// destructor clears it, so readers must expect null.
std::atomic<ConfigPageControls*> controls_page{nullptr};

namespace {

using theme::color;
using tolvakinput::GameInput;
using tolvakinput::InputDevice;

constexpr std::string_view active_state_style_name = "cont_opt_active";
constexpr float card_gap = 64.0f;
constexpr float card_spacer_width = 256.0f;
constexpr float scroll_margin = 16.0f;

bool is_keyboard(InputDevice device) { return device == InputDevice::Keyboard; }
// Values 0 and 1 count as real devices; anything above 1 means the player has none. The unsigned
// cast makes a negative value large, so it counts as no device too.
bool is_no_device(InputDevice device) { return static_cast<std::uint32_t>(device) > 1; }

} // namespace

// --- Rows --------------------------------------------------------------------------

GameInputRowsWrapper::GameInputRowsWrapper(ResourceId id, Element* parent, bool menu_section)
        : Element(id, parent, 0u, "div", false), is_menu_section(menu_section) {}

GameInputRowsWrapper::~GameInputRowsWrapper() = default;

ScrollBuffer::ScrollBuffer(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {}

ScrollBuffer::~ScrollBuffer() = default;

// The row keeps only the input's id and takes the name and the clearable flag from the context
// while it is being built, so the context need not outlive this call. What the buttons do is left
// to the callbacks, which the page supplies.
GameInputRow::GameInputRow(ResourceId id, Element* parent, const GameInputContext& context, std::function<void()> hover,
                           std::function<void(GameInput, int)> bind_callback,
                           std::function<void(GameInput, bool)> clear_callback)
        : Element(id, parent, detail::row_events, "div", false), game_input(context.game_input),
          hover_callback(std::move(hover)) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100.0f, Unit::Percent);
    set_height(64.0f, Unit::Dp);
    set_padding_top(4.0f, Unit::Dp);
    set_padding_right(16.0f, Unit::Dp);
    set_padding_bottom(4.0f, Unit::Dp);
    set_padding_left(20.0f, Unit::Dp);
    set_border_radius(theme::border::radius_sm, Unit::Dp);
    set_background_color(color::Transparent);
    active_style.set_background_color(color::ElevatedSoft);
    add_style(&active_style, active_state_style_name);

    auto* name = make_element<Label>(this, context.name, theme::Typography::Heading5);
    name->set_flex(2.0f, 1.0f, 300.0f, Unit::Percent);
    name->set_height_auto();

    auto* bindings = make_element<Element>(this, 0u, "div", false);
    bindings->set_display(Display::Flex);
    bindings->set_position(Position::Relative);
    bindings->set_flex(2.0f, 1.0f, 400.0f, Unit::Percent);
    bindings->set_flex_direction(FlexDirection::Row);
    bindings->set_align_items(AlignItems::Center);
    bindings->set_justify_content(JustifyContent::SpaceBetween);
    bindings->set_width(100.0f, Unit::Percent);
    bindings->set_height(56.0f, Unit::Dp);
    bindings->set_padding_right(12.0f, Unit::Dp);
    bindings->set_padding_left(4.0f, Unit::Dp);
    bindings->set_gap(4.0f, Unit::Dp);
    // The slot number, 0 or 1, is what bind_callback receives, and it matches the slot that
    // update_control_mappings() reads for the button at the same index.
    for (int slot = 0; slot < 2; ++slot) {
        auto* button = make_element<BindingButton>(bindings, std::string{});
        button->add_pressed_callback([bind_callback, input = game_input, slot] { bind_callback(input, slot); });
        binding_buttons.push_back(button);
    }
    binding_buttons.front()->set_as_primary_focus(true);

    // One button has two roles: a clearable input gets a trash icon and passes false to clear the
    // binding, any other gets a reset icon and passes true, so an input that may not be left
    // unbound goes back to its default instead.
    if (context.clearable) {
        clear_button = make_element<IconButton>(this, "icons/Trash.svg", ButtonStyle::Danger, IconButtonSize::Medium);
        clear_button->add_pressed_callback([clear_callback, input = game_input] { clear_callback(input, false); });
    } else {
        clear_button = make_element<IconButton>(this, "icons/Reset.svg", ButtonStyle::Warning, IconButtonSize::Medium);
        clear_button->add_pressed_callback([clear_callback, input = game_input] { clear_callback(input, true); });
    }
    // Holds one entry per binding button, because update_bindings() indexes both vectors with the
    // same counter. If the number of slots changes, this size must change too.
    shown_bindings.assign(2, tolvakinput::InputField{});

    // An invisible box that reaches 16 dp past the row on each side. Scrolling this box into view
    // instead of the row leaves a margin around the focused row, and ignoring the pointer keeps it
    // from taking hover or clicks from the rows it overlaps.
    scroll_buffer = make_element<ScrollBuffer>(this);
    scroll_buffer->set_position(Position::Absolute);
    scroll_buffer->set_inset(-scroll_margin, Unit::Dp);
    scroll_buffer->set_pointer_events(PointerEvents::None);
}

GameInputRow::~GameInputRow() = default;

// Ends the binding state on each button, even when its field is unchanged, so a scan that changed
// nothing does not leave a button waiting. The button is only given a field that differs from the
// one last shown. Surplus fields or buttons are ignored.
void GameInputRow::update_bindings(std::vector<tolvakinput::InputField>& fields) {
    for (std::size_t i = 0; i < fields.size() && i < binding_buttons.size(); ++i) {
        binding_buttons[i]->set_is_binding(false);
        if (!(shown_bindings[i] == fields[i])) {
            binding_buttons[i]->set_binding(fields[i]);
            shown_bindings[i] = fields[i];
        }
    }
}

void GameInputRow::focus_on_first_binding() {
    if (!binding_buttons.empty()) {
        binding_buttons.front()->focus();
    }
}

// Focus and hover drive the same highlight and the same callback, so the description follows
// gamepad, keyboard and mouse alike. The callback runs only on gaining focus or hover; leaving a
// row keeps the last description in place.
void GameInputRow::process_event(const Event& event) {
    if (event.type == EventType::Focus) {
        const bool gained = std::get<EventFocus>(event.variant).active;
        set_style_enabled(active_state_style_name, gained);
        if (gained && hover_callback) {
            hover_callback();
        }
        scroll_buffer->scroll_into_view(false);
    } else if (event.type == EventType::Hover) {
        const bool hovered = std::get<EventHover>(event.variant).active;
        set_style_enabled(active_state_style_name, hovered);
        if (hovered && hover_callback) {
            hover_callback();
        }
    }
}

// --- The page ----------------------------------------------------------------------

ConfigPageControls::ConfigPageControls(ResourceId id, Element* parent) : ConfigPage(id, parent, 0u) {
    controls_page.store(this);
    // The mode is read once, here, and the choice of views rests on it from then on. In
    // multiplayer the page opens on the player cards.
    multiplayer = !tolvakinput::players::is_single_player_mode();
    if (multiplayer) {
        player_slot_count = tolvakinput::players::get_max_number_of_players();
        show_mappings = false;
    }
    set_as_navigation_container(NavigationType::Vertical);
    render_all();
}

// Clears the global pointer only if it still refers to this page. If a newer page was constructed
// before this one is destroyed, its pointer stays in place.
ConfigPageControls::~ConfigPageControls() {
    ConfigPageControls* self = this;
    controls_page.compare_exchange_strong(self, nullptr);
}

// The page's polling loop. Each Update queues the next one at the end, so an early return added to
// the Update path would stop the polling, and with it both finished bindings and requested renders
// would go unnoticed.
void ConfigPageControls::process_event(const Event& event) {
    if (event.type != EventType::Update) {
        return;
    }
    // on_bind_click() set the flag when the scan began. Once the scan is over, the rows are read
    // again from the profile, and for a menu input the modal's menu actions are rendered again
    // too.
    if (awaiting_binding && !tolvakinput::binding::is_binding()) {
        awaiting_binding = false;
        update_control_mappings();
        if (bound_input_is_menu) {
            config::get_config_modal()->render_menu_actions();
        }
    }
    // The counter is read once and recorded before rendering, so a request made during
    // render_all() is still picked up by the next Update. Several requests between two Updates
    // cost one render: if the counter goes from 5 to 8, only the difference from 5 matters.
    const int counter = update_counter.load(std::memory_order_relaxed);
    if (counter != rendered_counter) {
        rendered_counter = counter;
        render_all();
    }
    queue_update();
}

// Only asks for a render; the work is done in process_event(). Relaxed order is enough for the
// counter itself, but it does not publish any other data written before the call to another
// thread.
void ConfigPageControls::force_update() { update_counter.fetch_add(1, std::memory_order_relaxed); }

void ConfigPageControls::render_all() {
    render_header();
    render_body();
    render_footer();
}

// The header's widgets are made on first use and then kept, with only their display switched
// between the two views. That is why each branch hides the other branch's widgets, and checks for
// null first, since the other view may not have been rendered yet.
void ConfigPageControls::render_header() {
    if (!multiplayer) {
        hide_header();
        return;
    }
    ConfigHeaderFooter* bar = add_header();
    if (!bar->is_nav_container()) {
        bar->set_as_navigation_container(NavigationType::Horizontal);
    }
    if (show_mappings) {
        const std::string text = "Editing: " + tolvakinput::profiles::get_input_profile_name(current_profile_index);
        if (editing_label == nullptr) {
            // The label is touched only when the profile name has changed since the last render;
            // editing_text remembers what it shows.
            editing_label = make_element<Label>(bar->left, text, LabelStyle::Large);
        } else if (text != editing_text) {
            editing_label->set_text(text);
        }
        editing_text = text;
        editing_label->set_display(Display::Block);
        if (go_back_button == nullptr) {
            go_back_button = make_element<Button>(bar->right, "Go back", ButtonStyle::Tertiary, ButtonSize::Large);
            // Only the state is changed here, and the cards return on the next Update.
            // focus_edited_player then brings focus back to the card the player came from.
            go_back_button->add_pressed_callback([this] {
                update_counter.fetch_add(1, std::memory_order_relaxed);
                show_mappings = false;
                focus_edited_player = true;
            });
            go_back_button->set_as_primary_focus(true);
        }
        go_back_button->set_display(Display::Flex);
        if (assign_players_button != nullptr) {
            assign_players_button->set_display(Display::None);
        }
    } else {
        if (editing_label != nullptr) {
            editing_label->set_display(Display::None);
        }
        if (assign_players_button == nullptr) {
            assign_players_button =
                make_element<Button>(bar->right, "Assign players", ButtonStyle::Primary, ButtonSize::Large);
            // Assignment is started only while too few players are assigned, so opening the modal
            // with a complete set keeps the present assignment. The UiLock given to the callback
            // is passed on to the modal.
            assign_players_button->add_pressed_callback_locked([](const UiLock& lock) {
                if (!tolvakinput::players::has_enough_players_assigned()) {
                    tolvakinput::playerassignment::start();
                }
                AssignPlayersModal::open_locked(lock);
            });
            assign_players_button->set_as_primary_focus(true);
        }
        if (go_back_button != nullptr) {
            go_back_button->set_display(Display::None);
        }
        assign_players_button->set_display(Display::Flex);
    }
}

// Both views draw into the left pane. The right pane holds the description and is hidden for the
// cards, which leaves them the whole width.
void ConfigPageControls::render_body() {
    if (show_mappings || !multiplayer) {
        body->right->set_display(Display::Flex);
        render_body_mappings();
    } else {
        body->right->set_display(Display::None);
        render_body_players();
    }
}

void ConfigPageControls::render_body_players() {
    if (!body->is_nav_container()) {
        body->set_as_navigation_container(NavigationType::Horizontal);
    }
    body->set_max_height(100.0f, Unit::Percent);
    Element* pane = body->left;
    // The vectors and description_pane are plain pointers into the body, so they are emptied
    // together with the view they belong to. A null description_pane also makes on_option_hover()
    // do nothing while the cards are shown.
    pane->clear_children();
    player_cards.clear();
    rows.clear();
    section_wrappers.clear();
    description_pane = nullptr;
    pane->set_display(Display::Block);
    // The pane is shared with the list of mappings, which sets other padding and a fixed height,
    // so each view has to set these properties again in full.
    pane->set_padding_top(0.0f, Unit::Dp);
    pane->set_padding_right(64.0f, Unit::Dp);
    pane->set_padding_bottom(0.0f, Unit::Dp);
    pane->set_padding_left(64.0f, Unit::Dp);
    if (!pane->is_nav_container()) {
        pane->set_as_navigation_container(NavigationType::GridVertical);
    }
    pane->set_position(Position::Relative);
    pane->set_height_auto();
    pane->set_max_height(100.0f, Unit::Percent);
    pane->set_overflow_y(Overflow::Auto);

    Element* row = nullptr;
    const std::size_t columns =
        player_slot_count == 0
            ? 0
            : ((player_slot_count + player_cards_per_row - 1) / player_cards_per_row) * player_cards_per_row;
    // A single row holds just the real slots and is centred. With more slots than fit in one row,
    // the count is rounded up to whole rows: if a row held 4 cards, 6 slots would give (6 + 3) / 4
    // * 4 = 8 positions, the last two being spacers. Zero slots give no positions and no row.
    const std::size_t positions = player_slot_count <= player_cards_per_row ? player_slot_count : columns;
    for (std::size_t i = 0; i < positions; ++i) {
        if (i % player_cards_per_row == 0) {
            row = make_element<Element>(pane, 0u, "div", false);
            row->set_as_navigation_container(NavigationType::GridHorizontal);
            row->set_display(Display::Flex);
            row->set_flex_direction(FlexDirection::Row);
            row->set_justify_content(JustifyContent::Center);
            row->set_align_items(AlignItems::Center);
            row->set_width(100.0f, Unit::Percent);
            row->set_height_auto();
            row->set_gap(card_gap, Unit::Dp);
            // The negative margin pulls the following row up by the size of the gap. The last row
            // has none after it, so its margin is put back to 0 below the loop.
            row->set_margin_bottom(-card_gap, Unit::Dp);
        }
        // Spacers fill up the last row so that its centred cards stay in line with the columns
        // above.
        if (i >= player_slot_count) {
            auto* spacer = make_element<Element>(row, 0u, "div", false);
            spacer->set_width(card_spacer_width, Unit::Dp);
            continue;
        }
        const int player = static_cast<int>(i);
        auto* card = make_element<PlayerCard>(row, player, false);
        card->select_profile_callback = [this](int p, int profile) { on_select_player_profile(p, profile); };
        card->edit_profile_callback = [this](int p) { on_edit_player_profile(p); };
        if (player == 0) {
            card->set_as_primary_focus(true);
        }
        player_cards.push_back(card);
    }
    if (row != nullptr) {
        row->set_margin_bottom(0.0f, Unit::Dp);
    }
    // A one-shot request set by the "Go back" button. The range is checked because selected_player
    // can be set from outside through set_selected_player(). The card is told to take focus in its
    // own update instead of being focused here, while the page is still being built.
    if (focus_edited_player) {
        focus_edited_player = false;
        if (selected_player >= 0 && static_cast<std::size_t>(selected_player) < player_cards.size()) {
            PlayerCard* card = player_cards[static_cast<std::size_t>(selected_player)];
            card->focus_edit_on_update = true;
            card->queue_update();
        }
    }
}

void ConfigPageControls::render_body_mappings() {
    if (!body->is_nav_container()) {
        body->set_as_navigation_container(NavigationType::Horizontal);
    }
    // The list is built before the description pane is replaced. Focusing the first binding in
    // there can reach on_option_hover(), which copes with a null description_pane, and the new
    // pane then starts out empty.
    render_control_mappings();
    body->right->clear_children();
    description_pane = make_element<Element>(body->right, 0u, "p", true);
    description_pane->set_text("");
}

void ConfigPageControls::render_control_mappings() {
    Element* pane = body->left;
    pane->clear_children();
    player_cards.clear();
    pane->set_display(Display::Block);
    pane->set_padding(0.0f, Unit::Dp);
    if (!pane->is_nav_container()) {
        pane->set_as_navigation_container(NavigationType::Vertical);
    }
    pane->set_position(Position::Relative);
    pane->set_height(100.0f, Unit::Percent);
    pane->set_max_height(100.0f, Unit::Percent);
    pane->set_overflow_y(Overflow::Auto);

    auto* scroll = make_element<Element>(pane, 0u, "div", false);
    scroll->set_display(Display::Block);
    scroll->set_width(100.0f, Unit::Percent);
    scroll->set_max_height(100.0f, Unit::Percent);
    scroll->set_overflow_y(Overflow::Scroll);
    scroll->set_as_navigation_container(NavigationType::GridVertical);
    scroll->set_padding_left(8.0f, Unit::Dp);
    scroll->set_padding_right(8.0f, Unit::Dp);

    // The contexts must be refilled before the rows are made, as each row is built from one, and
    // the profile index must be settled before update_control_mappings() reads the bindings below.
    rows.clear();
    create_game_input_contexts();
    set_current_profile_index();
    section_wrappers.clear();
    // The menu section always comes last in section_wrappers, which update_control_mappings()
    // relies on when it stops at that wrapper. A section without inputs gets no wrapper, and so no
    // stray title.
    for (const GameInputSection* section : {&gameplay_section, &menu_section}) {
        if (section->inputs.empty()) {
            continue;
        }
        auto* wrapper = make_element<GameInputRowsWrapper>(scroll, section == &menu_section);
        wrapper->set_display(Display::Block);
        section_wrappers.push_back(wrapper);
        if (!section->title.empty()) {
            auto* title = make_element<Label>(wrapper, section->title, theme::Typography::Heading6);
            title->set_margin_top(24.0f, Unit::Dp);
            title->set_margin_left(20.0f, Unit::Dp);
            title->set_margin_bottom(8.0f, Unit::Dp);
            title->set_color(color::PrimaryL);
        }
        for (const GameInputContext& input : section->inputs) {
            auto* row = make_element<GameInputRow>(
                wrapper, input, [this, game_input = input.game_input] { on_option_hover(game_input); },
                [this](GameInput bound, int slot) { on_bind_click(bound, slot); },
                [this](GameInput cleared, bool reset) { on_clear_or_reset_game_input(cleared, reset); });
            row->set_as_navigation_container(NavigationType::GridHorizontal);
            rows.push_back(row);
        }
    }
    update_control_mappings();
    // Also a one-shot request, set when a profile is opened for editing. It comes after the
    // bindings have been filled in, and if there are no rows the flag is kept for a later render.
    if (focus_first_binding && !rows.empty()) {
        rows.front()->focus_on_first_binding();
        focus_first_binding = false;
    }
}

void ConfigPageControls::render_footer() {
    // The player cards have no footer. Its widgets stay in the hidden bar but the pointers to them
    // are dropped, and the next visible footer clears both groups and builds them anew.
    if (multiplayer && !show_mappings) {
        hide_footer();
        device_toggle = nullptr;
        reset_button = nullptr;
        return;
    }
    ConfigHeaderFooter* bar = add_footer();
    if (!bar->is_nav_container()) {
        bar->set_as_navigation_container(NavigationType::Horizontal);
    }
    bar->left->clear_children();
    device_toggle = nullptr;
    // Only single-player mode lets the user pick the device here; in multiplayer the device comes
    // from the edited player's assignment.
    if (!multiplayer) {
        device_toggle = make_element<IconToggle>(bar->left, "icons/Cont.svg", "icons/Keyboard.svg", ToggleSize::Large);
        device_toggle->set_checked(is_keyboard(single_player_device));
        // No full render is needed: update_control_mappings() picks the profile for the new
        // device, shows or hides the menu section and refills the rows.
        device_toggle->add_checked_callback([this](bool checked) {
            single_player_device = checked ? InputDevice::Keyboard : InputDevice::Controller;
            update_control_mappings();
        });
    }
    bar->right->clear_children();
    reset_button = make_element<Button>(bar->right, "Reset to defaults", ButtonStyle::Warning, ButtonSize::Large);
    reset_button->add_pressed_callback([this] {
        reset_checked([this] {
            tolvakinput::profiles::reset_profile_bindings(current_profile_index, get_player_input_device());
        });
        update_control_mappings();
    });
}

// Brings the existing rows in line with the current profile and device without rebuilding them.
// Single-player mode always works as player 0 and derives its profile again on each call. In
// multiplayer it does nothing while the cards are shown, when there are no rows to fill.
void ConfigPageControls::update_control_mappings() {
    if (!multiplayer) {
        selected_player = 0;
        set_current_profile_index();
    } else if (!show_mappings) {
        return;
    }
    const bool keyboard = is_keyboard(get_player_input_device());
    for (GameInputRowsWrapper* wrapper : section_wrappers) {
        wrapper->set_margin_top(0.0f, Unit::Dp);
        wrapper->set_margin_bottom(0.0f, Unit::Dp);
        // The menu section is hidden for a keyboard. A player with no device does not count as a
        // keyboard, so the section is then shown.
        if (wrapper->is_menu_section) {
            wrapper->set_display(keyboard ? Display::None : Display::Block);
            break;
        }
    }
    GameInputRowsWrapper* first = nullptr;
    GameInputRowsWrapper* last = nullptr;
    for (GameInputRowsWrapper* wrapper : section_wrappers) {
        // Only the menu section is ever hidden.
        if (!(wrapper->is_menu_section && keyboard)) {
            first = first == nullptr ? wrapper : first;
            last = wrapper;
        }
    }
    // The outer margins go to the first and last visible sections. With a controller, gameplay
    // gets the 8 dp on top and menu the 8 dp below; with a keyboard, gameplay is both first and
    // last and gets both.
    if (first != nullptr) {
        first->set_margin_top(8.0f, Unit::Dp);
        last->set_margin_bottom(8.0f, Unit::Dp);
    }
    std::map<GameInput, std::vector<tolvakinput::InputField>> bindings;
    for (const GameInputSection* section : {&gameplay_section, &menu_section}) {
        for (const GameInputContext& input : section->inputs) {
            bindings[input.game_input] = {
                tolvakinput::profiles::get_input_binding(current_profile_index, input.game_input, 0),
                tolvakinput::profiles::get_input_binding(current_profile_index, input.game_input, 1)};
        }
    }
    for (GameInputRow* row : rows) {
        // at() throws for an unknown input, but rows and sections are filled together in
        // render_control_mappings(), so each row's input has an entry. Keep the two in step when
        // changing either.
        row->update_bindings(bindings.at(row->get_game_input()));
    }
}

// Sorts each enabled input into exactly one of the two sections, in the order of the GameInput
// values, which is also the order of the rows. The lists are emptied first, so repeated renders do
// not add duplicates.
void ConfigPageControls::create_game_input_contexts() {
    gameplay_section.inputs.clear();
    menu_section.inputs.clear();
    for (std::size_t i = 0; i < tolvakinput::game_input_count; ++i) {
        const auto input = static_cast<GameInput>(i);
        if (tolvakinput::get_game_input_disabled(input)) {
            continue;
        }
        GameInputContext context{tolvakinput::get_game_input_name(input),
                                 tolvakinput::get_game_input_description(input), input,
                                 tolvakinput::get_game_input_clearable(input)};
        (tolvakinput::get_game_input_is_menu(input) ? menu_section : gameplay_section)
            .inputs.push_back(std::move(context));
    }
}

// Looks the text up in the contexts by input, since the rows do not keep it. An input found in
// neither section blanks the pane.
void ConfigPageControls::on_option_hover(GameInput input) {
    if (description_pane == nullptr) {
        return;
    }
    for (const GameInputSection* section : {&gameplay_section, &menu_section}) {
        for (const GameInputContext& context : section->inputs) {
            if (context.game_input == input) {
                description_pane->set_text(context.description);
                return;
            }
        }
    }
    description_pane->set_text("");
}

// Returns at once while the scan goes on; process_event() notices its end. Whether the input
// belongs to the menu is remembered now, because the end of the scan does not tell the page which
// input it was for.
void ConfigPageControls::on_bind_click(GameInput input, int slot) {
    tolvakinput::binding::start_scanning(selected_player, input, slot, get_player_input_device());
    awaiting_binding = true;
    bound_input_is_menu = tolvakinput::get_game_input_is_menu(input);
}

// Clearing needs only the profile, while a reset also depends on the device, whose defaults are
// restored, and so goes through reset_checked(). The rows are refreshed in either case, also after
// a reset that was refused.
void ConfigPageControls::on_clear_or_reset_game_input(GameInput input, bool reset) {
    if (reset) {
        reset_checked([this, input] {
            tolvakinput::profiles::reset_input_binding(current_profile_index, get_player_input_device(), input);
        });
    } else {
        tolvakinput::profiles::clear_input_binding(current_profile_index, input);
    }
    update_control_mappings();
}

// Only std::invalid_argument is treated as a refused reset; any other exception passes on to the
// caller.
void ConfigPageControls::reset_checked(const std::function<void()>& reset) {
    try {
        reset();
    } catch (const std::invalid_argument& error) {
        // The edited player's device changed under the shown profile: the
        // click is ignored and the page shows the player's profile anew.
        std::fprintf(stderr, "Controls: reset ignored: %s\n", error.what());
        // The index is corrected at once because both callers refresh the rows right afterwards.
        // If the player has no device left, there is no profile to look up and the old index
        // stays. The render requested below is still needed, as the header's profile name is only
        // written there.
        if (multiplayer) {
            const InputDevice device = get_player_input_device();
            if (!is_no_device(device)) {
                current_profile_index = tolvakinput::profiles::get_input_profile_for_player(selected_player, device);
            }
        }
        force_update();
    }
}

// Profiles are stored per player and device, so a choice made for a player without a device has
// nowhere to go and is dropped.
void ConfigPageControls::on_select_player_profile(int player, int profile_index) {
    const InputDevice device = tolvakinput::players::get_player_input_device(player, false);
    if (!is_no_device(device)) {
        tolvakinput::profiles::set_input_profile_for_player(player, profile_index, device);
    }
}

// The view is switched by the next Update and not here, because this runs from a callback of a
// card that the switch removes. Without a device the player is still recorded as selected, but the
// cards stay on screen.
void ConfigPageControls::on_edit_player_profile(int player) {
    selected_player = player;
    const InputDevice device = tolvakinput::players::get_player_input_device(player, false);
    if (is_no_device(device)) {
        return;
    }
    current_profile_index = tolvakinput::profiles::get_input_profile_for_player(player, device);
    update_counter.fetch_add(1, std::memory_order_relaxed);
    show_mappings = true;
    focus_first_binding = true;
}

// In multiplayer the index is left alone, since it was chosen by on_edit_player_profile();
// overwriting it here would make the list show a different profile from the one being edited.
void ConfigPageControls::set_current_profile_index() {
    if (multiplayer) {
        return;
    }
    current_profile_index = is_keyboard(single_player_device)
                                ? tolvakinput::profiles::get_sp_keyboard_profile_index()
                                : tolvakinput::profiles::get_sp_controller_profile_index();
}

InputDevice ConfigPageControls::get_player_input_device() {
    if (multiplayer) {
        return tolvakinput::players::get_player_input_device(selected_player, false);
    }
    return single_player_device;
}

// Only stores the number. Neither the profile index nor the view changes, so a caller that wants
// the page to show the change must see to that separately.
void ConfigPageControls::set_selected_player(int player) { selected_player = player; }

bool ConfigPageControls::should_show_mappings() const { return !multiplayer || show_mappings; }

} // namespace tolvakui
