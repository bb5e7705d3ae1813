// Multiplayer in the UI runtime headless: the controls page's cards view
// (rows of four with spacers, "Assign players", a card's "Edit Profile" to
// the mappings with "Editing: " and "Go back", the focus handed back),
// "Reset to defaults" on the edited player's profile and the reset refused
// by the input layer once that player lost its device; the player cards in
// both forms (headings, an unassigned slot, the press pulse and the turning
// icon on test clocks); the player-assignment modal's states, buttons,
// Back, card rows for several slot counts and its open from inside another
// context. Players join through the input's assignment as keys pressed on
// the main thread. Each case runs in a fresh process of its own.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "controls_support.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "shown_text.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput/ui_services.hpp"
#include "tolvakinput_test/live_input.hpp"
#include "tolvakui/screens/ui_assign_players_modal.hpp"
#include "tolvakui/screens/ui_player_card.hpp"
#include "tolvakui/widgets/ui_select.hpp"

namespace tolvakui::test {
namespace {

using tolvakinput::GameInput;
using tolvakinput::InputField;
namespace assignment = tolvakinput::playerassignment;

// A key the assignment sees on the main thread.
void assignment_key(SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    assignment::process_sdl_event(&event);
}

// The next event on the main thread carries out a close request.
void main_thread_event() {
    SDL_Event event{};
    event.type = SDL_USEREVENT + 7;
    assignment::process_sdl_event(&event);
}

// Commits `keyboards` keyboard players (the first by a key, the others by
// the pill's call).
void commit_keyboard_players(int keyboards) {
    assignment::start();
    assignment_key(SDL_SCANCODE_J);
    for (int i = 1; i < keyboards; ++i) {
        assignment::add_keyboard_player();
    }
    assignment::commit_player_assignment();
    main_thread_event();
}

bool focused(const Element* e) { return e->is_style_enabled(focus_state); }

struct CardRows {
    std::vector<std::size_t> cards;   // per row
    std::vector<std::size_t> spacers; // per row
    std::vector<float> spacer_widths;
};

CardRows card_rows(const Element* container) {
    CardRows rows;
    for (const Element* row : container->get_children()) {
        std::size_t cards = 0, spacers = 0;
        for (const Element* child : row->get_children()) {
            if (dynamic_cast<const PlayerCard*>(child) != nullptr) {
                cards++;
            } else {
                spacers++;
                rows.spacer_widths.push_back(number_property(*child, uiengine::PropertyId::Width, -1.0f));
            }
        }
        rows.cards.push_back(cards);
        rows.spacers.push_back(spacers);
    }
    return rows;
}

void cards_view(unsigned slots) {
    Program program(slots);
    Session& session = program.session;
    ConfigPageControls* page = session.page();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(shown(page->header));
    EXPECT_FALSE(shown(page->footer)) << "no footer on the cards";
    ASSERT_NE(page->get_assign_players_button(), nullptr);
    EXPECT_TRUE(shown(page->get_assign_players_button()));
    EXPECT_EQ(shown_text(page->get_assign_players_button()), "Assign players");
    // The modal opens with the Controls tab focused; the first move down
    // enters the page at "Assign players", not at a card.
    const std::int32_t tab = session.modal().get_selected_tab();
    ASSERT_GE(tab, 0);
    EXPECT_TRUE(focused(session.modal().get_tab_set()->get_tabs()[static_cast<std::size_t>(tab)]));
    session.ui_key(SDLK_DOWN);
    EXPECT_TRUE(focused(page->get_assign_players_button()));
    for (const PlayerCard* card : page->get_player_cards()) {
        EXPECT_FALSE(focused(card->get_edit_profile_button()));
        EXPECT_FALSE(focused(card->get_profile_select()));
    }
    const CardRows rows = card_rows(page->body->left);
    if (slots == 2) {
        EXPECT_EQ(rows.cards, (std::vector<std::size_t>{2}));
        EXPECT_EQ(rows.spacers, (std::vector<std::size_t>{0}));
    } else {
        EXPECT_EQ(rows.cards, (std::vector<std::size_t>{4, 1}));
        EXPECT_EQ(rows.spacers, (std::vector<std::size_t>{0, 3}));
        EXPECT_EQ(rows.spacer_widths, (std::vector<float>{256.0f, 256.0f, 256.0f}));
    }
    ASSERT_EQ(page->get_player_cards().size(), slots);
    EXPECT_EQ(shown_text(page->get_player_cards()[1]->get_children().front()), "Player 2");
}

TEST(ControlsPlayers, CardsOfTwoSlotsFillOneRow) { JORVO_EXPECT_IN_FRESH_PROCESS(cards_view(2)); }
TEST(ControlsPlayers, CardsOfFiveSlotsFillTwoRowsWithSpacers) { JORVO_EXPECT_IN_FRESH_PROCESS(cards_view(5)); }

GameInputRow* row_of_a(ConfigPageControls& page) {
    for (GameInputRow* row : page.get_rows()) {
        if (row->get_game_input() == GameInput::A) {
            return row;
        }
    }
    return nullptr;
}

void edit_and_go_back() {
    Program program(2);
    Session& session = program.session;
    connect_assignment_services();
    commit_keyboard_players(2);
    session.frame();
    session.frame();
    ConfigPageControls* page = session.page();
    ASSERT_EQ(page->get_player_cards().size(), 2u);
    PlayerCard* second = page->get_player_cards()[1];
    ASSERT_TRUE(second->get_edit_profile_button()->is_enabled());
    const int profile = tolvakinput::profiles::get_input_profile_for_player(1, tolvakinput::InputDevice::Keyboard);
    ASSERT_GE(profile, 0);

    session.click(second->get_edit_profile_button());
    session.frame();
    EXPECT_EQ(page->get_current_profile_index(), profile);
    ASSERT_NE(page->get_editing_label(), nullptr);
    EXPECT_TRUE(shown(page->get_editing_label()));
    EXPECT_EQ(shown_text(page->get_editing_label()),
              "Editing: " + tolvakinput::profiles::get_input_profile_name(profile));
    EXPECT_TRUE(shown(page->get_go_back_button()));
    EXPECT_FALSE(shown(page->get_assign_players_button()));
    EXPECT_TRUE(shown(page->footer));
    EXPECT_EQ(page->get_device_toggle(), nullptr) << "no device toggle in multiplayer";
    ASSERT_FALSE(page->get_rows().empty());
    EXPECT_TRUE(focused(page->get_rows().front()->get_binding_buttons().front()));
    EXPECT_FALSE(shown(page->get_section_wrappers().back())) << "no menu inputs for a keyboard player";

    // "Reset to defaults" resets this player's profile and no other.
    const int first_profile =
        tolvakinput::profiles::get_input_profile_for_player(0, tolvakinput::InputDevice::Keyboard);
    const InputField f = InputField::keyboard(SDL_SCANCODE_F);
    tolvakinput::profiles::set_input_binding(profile, GameInput::A, 0, f);
    tolvakinput::profiles::set_input_binding(first_profile, GameInput::A, 0, f);
    session.click(page->get_reset_button());
    // A multiplayer keyboard profile has no defaults: every slot is empty.
    for (std::size_t input = 0; input < tolvakinput::game_input_count; ++input) {
        for (std::size_t slot = 0; slot < 2; ++slot) {
            EXPECT_EQ(tolvakinput::profiles::get_input_binding(profile, static_cast<GameInput>(input), slot),
                      InputField{});
        }
    }
    EXPECT_EQ(tolvakinput::profiles::get_input_binding(first_profile, GameInput::A, 0), f);
    EXPECT_EQ(row_of_a(*page)->get_binding_buttons()[0]->get_binding_text(), "");

    // "Go back" returns to the cards with the second player's edit button
    // focused.
    session.click(page->get_go_back_button());
    session.frame();
    session.frame();
    EXPECT_FALSE(shown(page->get_go_back_button()));
    EXPECT_TRUE(shown(page->get_assign_players_button()));
    ASSERT_EQ(page->get_player_cards().size(), 2u);
    EXPECT_TRUE(focused(page->get_player_cards()[1]->get_edit_profile_button()));
    EXPECT_FALSE(focused(page->get_player_cards()[0]->get_edit_profile_button()));
}

TEST(ControlsPlayers, EditProfileShowsThePlayersMappingsAndGoBackFocusesTheCard) {
    JORVO_EXPECT_IN_FRESH_PROCESS(edit_and_go_back());
}

void reset_after_the_device_left() {
    Program program(2);
    Session& session = program.session;
    connect_assignment_services();
    commit_keyboard_players(2);
    session.frame();
    ConfigPageControls* page = session.page();
    session.click(page->get_player_cards()[1]->get_edit_profile_button());
    session.frame();
    const int profile = page->get_current_profile_index();
    ASSERT_GE(profile, 0);
    const InputField f = InputField::keyboard(SDL_SCANCODE_F);
    tolvakinput::profiles::set_input_binding(profile, GameInput::TOGGLE_MENU, 0, f);
    tolvakinput::profiles::set_input_binding(profile, GameInput::A, 0, f);

    // A new assignment of one player leaves the second without a device
    // while its mappings are shown.
    commit_keyboard_players(1);
    ASSERT_EQ(static_cast<int>(tolvakinput::players::get_player_input_device(1, false)), 2);
    testing::internal::CaptureStderr();
    session.click(page->get_reset_button());
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    // One line of the page's own, nothing escapes to the UI's event handling.
    EXPECT_EQ(diagnostics, "Controls: reset ignored: Input profile reset device mismatch\n");
    EXPECT_EQ(tolvakinput::profiles::get_input_binding(profile, GameInput::A, 0), f) << "the click is ignored";
    session.frame();
    EXPECT_EQ(page->get_current_profile_index(), profile);
    EXPECT_TRUE(page->should_show_mappings());
}

TEST(ControlsPlayers, AResetRefusedAfterThePlayerLostItsDeviceIsIgnored) {
    JORVO_EXPECT_IN_FRESH_PROCESS(reset_after_the_device_left());
}

void cards_in_both_forms() {
    tolvakinput::players::set_single_player_mode(false);
    tolvakinput::players::set_player_count_range(1, 12);
    tolvakinput::testing::FakeClocks input_clock;
    Session session;
    session.start();
    tolvakinput::profiles::initialize_input_bindings();
    ContextId context = session.show_test_context();
    context.open();
    Element* root = context.get_root_element();
    // Headings.
    struct Heading {
        int player;
        bool assignment;
        const char* text;
    };
    const Heading headings[] = {{0, false, "Player 1"}, {9, false, "Player 10"}, {0, true, "P1"}, {9, true, "P10"}};
    std::vector<PlayerCard*> heading_cards;
    for (const Heading& h : headings) {
        heading_cards.push_back(make_element<PlayerCard>(root, h.player, h.assignment));
    }
    context.close();
    session.frame();
    context.open();
    for (std::size_t i = 0; i < heading_cards.size(); ++i) {
        const PlayerCard* card = heading_cards[i];
        const Element* heading =
            headings[i].assignment ? card->get_card_frame()->get_children().front() : card->get_children().front();
        EXPECT_EQ(shown_text(heading), headings[i].text);
    }

    // An unassigned slot on the controls page: no icon, disabled controls,
    // keyboard profiles with that slot's own one made now.
    const std::string key = tolvakinput::profiles::get_mp_keyboard_profile_key(5);
    ASSERT_EQ(tolvakinput::profiles::get_input_profile_by_key(key), -1);
    auto* unassigned = make_element<PlayerCard>(root, 5, false);
    const int own = tolvakinput::profiles::get_input_profile_by_key(key);
    EXPECT_GE(own, 0);
    EXPECT_EQ(unassigned->get_icon_state(), PlayerCardIcon::None);
    EXPECT_EQ(unassigned->get_device_icon()->get_display(), Display::None);
    EXPECT_FALSE(unassigned->get_profile_select()->is_enabled());
    EXPECT_FALSE(unassigned->get_edit_profile_button()->is_enabled());
    std::vector<std::string> values;
    for (const Option* option : unassigned->get_profile_select()->get_option_elements()) {
        values.push_back(option->get_value());
    }
    EXPECT_EQ(values,
              (std::vector<std::string>{std::to_string(own),
                                        std::to_string(tolvakinput::profiles::get_sp_keyboard_profile_index())}));

    // An assignment card of a joined player: the press pulse on the input's
    // clock; the next slot's icon turns on the UI's clock.
    assignment::start();
    assignment_key(SDL_SCANCODE_J);
    auto* joined = make_element<PlayerCard>(root, 0, true);
    auto* next = make_element<PlayerCard>(root, 1, true);
    struct Pulse {
        std::int64_t after_ms;
        float scale;
        int alpha;
    };
    for (const Pulse p : {Pulse{0, 1.0f, 200}, Pulse{125, 1.075f, 227}, Pulse{250, 1.0f, 200}, Pulse{400, 1.0f, 200}}) {
        SCOPED_TRACE(p.after_ms);
        assignment_key(SDL_SCANCODE_J); // a press of the same keyboard
        input_clock.advance(std::chrono::milliseconds{p.after_ms});
        joined->update_assignment_player_card();
        EXPECT_EQ(joined->get_icon_state(), PlayerCardIcon::Keyboard);
        EXPECT_EQ(src_of(joined->get_device_icon()), "icons/Keyboard.svg");
        const auto [sx, sy] = scale_of(*joined->get_device_icon());
        EXPECT_NEAR(sx, p.scale, 1e-5);
        EXPECT_EQ(sx, sy);
        const auto colour = joined->get_device_icon()->get_property_map().at(uiengine::PropertyId::Color);
        EXPECT_EQ(static_cast<int>(colour.Get<uiengine::Colourb>().alpha), p.alpha);
    }
    for (const std::int64_t ms : {0, 500, 1000, 1500}) {
        world().now_ns = 30'000'000'000 + ms * 1'000'000;
        next->update_assignment_player_card();
        EXPECT_EQ(next->get_icon_state(), PlayerCardIcon::Assigning);
        EXPECT_NEAR(rotation_of(*next->get_device_icon()), (30'000.0 + static_cast<double>(ms)) * 0.18, 1e-2);
    }
    // The pill: only once the keyboard has a player, pressed it adds one.
    EXPECT_NE(next->get_add_multiplayer_pill(), nullptr);
    context.close();
    session.click(next->get_add_multiplayer_pill());
    context.open();
    next->update_assignment_player_card();
    EXPECT_EQ(next->get_icon_state(), PlayerCardIcon::Keyboard);
    EXPECT_EQ(next->get_add_multiplayer_pill(), nullptr);
    assignment::stop();
    context.close();
    session.stop();
}

TEST(PlayerCard, HeadingsUnassignedSlotsPulseAndSpinner) { JORVO_EXPECT_IN_FRESH_PROCESS(cards_in_both_forms()); }

AssignPlayersModal& modal() { return *assign_players_modal_instance; }
bool modal_shown() { return is_context_shown(assign_players_modal_context); }

void modal_states() {
    Program program(2);
    Session& session = program.session;
    connect_assignment_services();
    ConfigPageControls* page = session.page();
    ASSERT_NE(assign_players_modal_instance, nullptr);
    EXPECT_FALSE(modal_shown());

    // Too few players: "Assign players" starts the assignment first.
    session.click(page->get_assign_players_button());
    session.frame();
    EXPECT_TRUE(assignment::is_active());
    EXPECT_TRUE(modal_shown());
    EXPECT_TRUE(modal().get_is_open());
    EXPECT_EQ(modal().get_keep_players_button()->get_display(), Display::None);
    EXPECT_FALSE(modal().get_retry_button()->is_enabled());
    EXPECT_EQ(shown_text(modal().get_retry_button()), "Retry");
    EXPECT_FALSE(modal().get_confirm_button()->is_enabled());
    EXPECT_EQ(modal().get_confirm_button()->get_display(), Display::Flex);
    EXPECT_EQ(modal().get_player_cards().size(), 2u);
    // The focus stays on the invisible button whatever is pressed; Back does
    // nothing.
    for (const SDL_Keycode key : {SDLK_RIGHT, SDLK_BACKSPACE}) {
        session.ui_key(key);
        session.frame();
        {
            ContextId context = assign_players_modal_context;
            context.open();
            EXPECT_EQ(context.get_focused_element(), modal().get_fake_focus_button());
            context.close();
        }
        EXPECT_TRUE(modal_shown());
    }

    // A keyboard joins: Retry and Confirm enable.
    assignment_key(SDL_SCANCODE_J);
    session.frame();
    EXPECT_TRUE(modal().get_retry_button()->is_enabled());
    EXPECT_TRUE(modal().get_confirm_button()->is_enabled());
    EXPECT_EQ(modal().get_player_cards()[0]->get_icon_state(), PlayerCardIcon::Keyboard);
    EXPECT_EQ(modal().get_player_cards()[1]->get_icon_state(), PlayerCardIcon::Assigning);

    // Confirm commits; the main thread's next event closes the modal and the
    // page shows the new assignment.
    session.click(modal().get_confirm_button());
    EXPECT_FALSE(assignment::is_active());
    main_thread_event();
    session.frame();
    EXPECT_FALSE(modal_shown());
    EXPECT_EQ(tolvakinput::players::get_number_of_assigned_players(), 1u);
    ASSERT_EQ(page->get_player_cards().size(), 2u);
    EXPECT_EQ(page->get_player_cards()[0]->get_icon_state(), PlayerCardIcon::Keyboard);
    EXPECT_TRUE(page->get_player_cards()[0]->get_edit_profile_button()->is_enabled());

    // Enough players: Keeping, with "Keep players" focused.
    session.click(page->get_assign_players_button());
    session.frame();
    EXPECT_FALSE(assignment::is_active());
    EXPECT_TRUE(modal_shown());
    EXPECT_EQ(modal().get_keep_players_button()->get_display(), Display::Flex);
    EXPECT_TRUE(modal().get_keep_players_button()->is_enabled());
    EXPECT_TRUE(focused(modal().get_keep_players_button()));
    EXPECT_TRUE(modal().get_retry_button()->is_enabled());
    EXPECT_EQ(shown_text(modal().get_retry_button()), "Reassign");
    EXPECT_EQ(modal().get_confirm_button()->get_display(), Display::None);

    // Back with another element focused moves the focus to "Keep players";
    // Back again closes without changing the players.
    {
        ContextId context = assign_players_modal_context;
        context.open();
        modal().get_retry_button()->focus();
        context.close();
    }
    session.frame();
    session.ui_key(SDLK_BACKSPACE);
    main_thread_event();
    session.frame();
    EXPECT_TRUE(modal_shown());
    EXPECT_TRUE(focused(modal().get_keep_players_button()));
    session.ui_key(SDLK_BACKSPACE);
    main_thread_event();
    session.frame();
    EXPECT_FALSE(modal_shown());
    EXPECT_EQ(tolvakinput::players::get_number_of_assigned_players(), 1u);

    // "Reassign" starts again and waits for players.
    session.click(page->get_assign_players_button());
    session.click(modal().get_retry_button());
    session.frame();
    EXPECT_TRUE(assignment::is_active());
    EXPECT_EQ(shown_text(modal().get_retry_button()), "Retry");
    EXPECT_FALSE(modal().get_confirm_button()->is_enabled());
    // "Keep players" is gone; stopping without a close request (the input's
    // own Escape) leaves the modal open with the focus free.
    assignment_key(SDL_SCANCODE_ESCAPE);
    session.frame();
    EXPECT_TRUE(modal_shown());
    AssignPlayersModal::close();
    EXPECT_FALSE(modal_shown());
    EXPECT_FALSE(modal().get_is_open());
}

TEST(AssignPlayersModal, KeepsRetriesAndConfirms) { JORVO_EXPECT_IN_FRESH_PROCESS(modal_states()); }

struct Layout {
    std::vector<std::size_t> cards;
    std::vector<std::size_t> fillers;
    float max_height;
    float card_padding_bottom; // of the first card
    float card_margin_top;     // of the first card
};

Layout layout_of(AssignPlayersModal& m) {
    Layout layout{};
    const CardRows rows = card_rows(m.get_players_container());
    layout.cards = rows.cards;
    layout.fillers = rows.spacers;
    for (const float width : rows.spacer_widths) {
        EXPECT_EQ(width, 128.0f);
    }
    layout.max_height = number_property(*m.get_players_container(), uiengine::PropertyId::MaxHeight, -1.0f);
    if (!m.get_player_cards().empty()) {
        const PlayerCard& first = *m.get_player_cards().front();
        layout.card_padding_bottom = number_property(first, uiengine::PropertyId::PaddingBottom, 0.0f);
        layout.card_margin_top = number_property(first, uiengine::PropertyId::MarginTop, 0.0f);
    }
    return layout;
}

void modal_layouts() {
    tolvakinput::players::set_single_player_mode(false);
    tolvakinput::players::set_player_count_range(1, 3);
    Session session;
    session.start();
    connect_assignment_services();
    // Opened from inside another context, that context is open again after.
    ContextId other = session.show_test_context();
    other.open();
    AssignPlayersModal::open();
    EXPECT_EQ(get_current_context(), other);
    other.close();
    session.frame();
    struct Case {
        unsigned slots;
        std::vector<std::size_t> cards, fillers;
        float max_height, padding_bottom, margin_top;
    };
    const Case cases[] = {
        {3, {3}, {0}, 1080.0f, 0.0f, 0.0f},
        {4, {4}, {0}, 1080.0f, 0.0f, 0.0f},
        {6, {4, 2}, {0, 2}, 1080.0f, 20.0f, 0.0f},
        {13, {4, 4, 4, 1}, {0, 0, 0, 3}, 528.0f, 20.0f, -20.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slots);
        // A change of the slot count while open rebuilds at the next pass.
        tolvakinput::players::set_player_count_range(1, c.slots);
        session.frame();
        const Layout layout = layout_of(modal());
        EXPECT_EQ(layout.cards, c.cards);
        EXPECT_EQ(layout.fillers, c.fillers);
        EXPECT_EQ(layout.max_height, c.max_height);
        EXPECT_EQ(layout.card_padding_bottom, c.padding_bottom);
        EXPECT_EQ(layout.card_margin_top, c.margin_top);
        EXPECT_EQ(modal().get_player_cards().size(), c.slots);
    }
    AssignPlayersModal::close();
    session.stop();
}

TEST(AssignPlayersModal, RowsOfFourWithFillersAndAScrollingListBeyondTwelve) {
    JORVO_EXPECT_IN_FRESH_PROCESS(modal_layouts());
}

} // namespace
} // namespace tolvakui::test
