// The player assignment with real SDL devices: two virtual game controllers
// and the keyboard join in turn through the input's own event pump, the
// modal's cards follow, "Confirm" commits three players; and the modal
// closed from another thread (as the main thread's event handling does)
// while the UI draws and opens it again (also under ThreadSanitizer); the
// controls page's cards of controller players with and without a profile
// mapped to their controller.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controls_support.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "tolvakinput/controller_guid.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/ui_services.hpp"
#include "tolvakinput_test/live_input.hpp"
#include "tolvakui/screens/ui_assign_players_modal.hpp"
#include "tolvakui/screens/ui_player_card.hpp"
#include "tolvakui/widgets/ui_select.hpp"

namespace tolvakui::test {
namespace {

namespace assignment = tolvakinput::playerassignment;
using tolvakinput::InputDevice;
using tolvakinput::testing::pump;
using tolvakinput::testing::push_event;

void press(tolvakinput::testing::VirtualController& pad) {
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    pump();
    pad.set_button(SDL_CONTROLLER_BUTTON_A, false);
    pump();
}

void press_key(SDL_Keycode key) {
    push_event(key_down(key));
    push_event(key_up(key));
    pump();
}

std::vector<PlayerCardIcon> icons() {
    std::vector<PlayerCardIcon> shown;
    for (const PlayerCard* card : assign_players_modal_instance->get_player_cards()) {
        shown.push_back(card->get_icon_state());
    }
    return shown;
}

void join_in_turn() {
    tolvakinput::testing::SdlSession sdl;
    tolvakinput::players::set_single_player_mode(false);
    tolvakinput::players::set_player_count_range(3, 4);
    Session session;
    session.start();
    connect_assignment_services();
    tolvakinput::testing::VirtualController first;
    tolvakinput::testing::VirtualController second;
    pump();

    assignment::start();
    AssignPlayersModal::open();
    session.frame();
    using I = PlayerCardIcon;
    EXPECT_EQ(icons(), (std::vector<I>{I::Assigning, I::Waiting, I::Waiting, I::Waiting}));
    press(first);
    session.frame();
    EXPECT_EQ(icons(), (std::vector<I>{I::Controller, I::Assigning, I::Waiting, I::Waiting}));
    press_key(SDLK_j);
    session.frame();
    EXPECT_EQ(icons(), (std::vector<I>{I::Controller, I::Keyboard, I::Assigning, I::Waiting}));
    EXPECT_FALSE(assign_players_modal_instance->get_confirm_button()->is_enabled());
    press(second);
    session.frame();
    EXPECT_EQ(icons(), (std::vector<I>{I::Controller, I::Keyboard, I::Controller, I::Assigning}));
    EXPECT_TRUE(assign_players_modal_instance->get_confirm_button()->is_enabled());

    session.click(assign_players_modal_instance->get_confirm_button());
    EXPECT_FALSE(assignment::is_active());
    // The pump's next event carries out the close request.
    press_key(SDLK_k);
    session.frame();
    EXPECT_FALSE(is_context_shown(assign_players_modal_context));
    EXPECT_EQ(tolvakinput::players::get_number_of_assigned_players(), 3u);
    EXPECT_EQ(tolvakinput::players::get_player(0, false).controller, first.instance_id());
    EXPECT_TRUE(tolvakinput::players::get_player(1, false).keyboard);
    EXPECT_EQ(tolvakinput::players::get_player(2, false).controller, second.instance_id());
    EXPECT_EQ(tolvakinput::players::get_player_input_device(1, false), InputDevice::Keyboard);
    EXPECT_EQ(tolvakinput::players::get_player_input_device(2, false), InputDevice::Controller);
    session.stop();
}

TEST(AssignPlayersSdl, TwoControllersAndTheKeyboardJoinAndConfirmCommitsThem) {
    JORVO_EXPECT_IN_FRESH_PROCESS(join_in_turn());
}

// The profiles a controls card offers, as (value, shown name).
std::vector<std::pair<std::string, std::string>> offered(const PlayerCard* card) {
    std::vector<std::pair<std::string, std::string>> options;
    for (const Option* option : card->get_profile_select()->get_option_elements()) {
        options.emplace_back(option->get_value(), option->get_text());
    }
    return options;
}

// Controller players on the controls page's cards. A controller mapped to
// a custom profile lists it first (and again among the custom profiles:
// the list is not de-duplicated); a controller with its own profile lists
// that one first. An unplugged controller's player has no device and is
// offered keyboard profiles. A controller without a profile mapped (one
// that came in single-player mode, whose record waits for that mode to
// end) lists the single-player controller profile first.
void controller_cards() {
    namespace profiles = tolvakinput::profiles;
    tolvakinput::testing::SdlSession sdl;
    Program program(2);
    Session& session = program.session;
    connect_assignment_services();
    tolvakinput::testing::VirtualController mapped;
    tolvakinput::testing::VirtualController other({.vendor = 0x054C, .product = 0x09CC});
    pump();
    const int pad = profiles::add_input_profile("pad_custom", "Pad", InputDevice::Controller, true);
    ASSERT_GE(pad, 0);
    profiles::add_controller(
        profiles::get_guid_from_sdl_controller(SDL_GameControllerFromInstanceID(mapped.instance_id())), pad);
    const int others = profiles::get_controller_profile_index_from_sdl_controller(
        SDL_GameControllerFromInstanceID(other.instance_id()));
    ASSERT_GE(others, 0) << "a controller that came in multiplayer mode has its own profile";
    ASSERT_NE(others, pad);

    assignment::start();
    press(mapped);
    press(other);
    assignment::commit_player_assignment();
    press_key(SDLK_k); // the pump's next event carries out the close
    session.frame();
    session.frame();
    const int sp = profiles::get_sp_controller_profile_index();
    const std::vector<int> custom = profiles::get_indices_for_custom_profiles(InputDevice::Controller);
    EXPECT_NE(std::find(custom.begin(), custom.end(), pad), custom.end());
    using Offer = std::pair<std::string, std::string>;
    const auto offers = [](std::vector<int> indices, const std::vector<int>& more) {
        indices.insert(indices.end(), more.begin(), more.end());
        std::vector<Offer> list;
        for (const int index : indices) {
            list.emplace_back(std::to_string(index), profiles::get_input_profile_name(index));
        }
        return list;
    };
    {
        const std::vector<PlayerCard*>& cards = session.page()->get_player_cards();
        ASSERT_EQ(cards.size(), 2u);
        EXPECT_EQ(offered(cards[0]), offers({pad, sp}, custom));
        EXPECT_EQ(offered(cards[0]).front().second, "Pad");
        EXPECT_EQ(offered(cards[1]), offers({others, sp}, custom));
        for (const PlayerCard* card : cards) {
            EXPECT_EQ(card->get_icon_state(), PlayerCardIcon::Controller);
            EXPECT_TRUE(card->get_profile_select()->is_enabled());
        }
        // The first player plays with the mapped profile, selected on its
        // card as the last of the equal options.
        EXPECT_EQ(profiles::get_input_profile_for_player(0, InputDevice::Controller), pad);
        const std::vector<Offer> first = offered(cards[0]);
        const auto last_pad = std::find(first.rbegin(), first.rend(), Offer{std::to_string(pad), "Pad"});
        EXPECT_EQ(cards[0]->get_profile_select()->get_selected_index(), static_cast<int>(first.rend() - last_pad) - 1);
    }

    // The second controller unplugged: its player has no device and is
    // offered keyboard profiles.
    other.detach();
    pump();
    session.page()->force_update();
    session.frame();
    ASSERT_EQ(session.page()->get_player_cards().size(), 2u);
    EXPECT_EQ(tolvakinput::players::get_player_input_device(1, false), static_cast<InputDevice>(2)) << "no device";
    EXPECT_EQ(offered(session.page()->get_player_cards()[1]),
              offers({profiles::get_or_create_mp_keyboard_profile_index(1), profiles::get_sp_keyboard_profile_index()},
                     profiles::get_indices_for_custom_profiles(InputDevice::Keyboard)));

    // A controller that comes in single-player mode gets no record until the
    // mode is left; assigned meanwhile, its player's card starts with the
    // single-player controller profile.
    tolvakinput::players::set_single_player_mode(true);
    tolvakinput::testing::VirtualController unmapped({.vendor = 0x057E, .product = 0x2009});
    pump();
    ASSERT_EQ(profiles::get_controller_profile_index_from_sdl_controller(
                  SDL_GameControllerFromInstanceID(unmapped.instance_id())),
              -1);
    assignment::start();
    press(unmapped);
    assignment::commit_player_assignment();
    press_key(SDLK_k);
    session.frame();
    session.frame();
    ASSERT_FALSE(session.page()->get_player_cards().empty());
    const PlayerCard* card = session.page()->get_player_cards()[0];
    EXPECT_EQ(tolvakinput::players::get_player(0, false).controller, unmapped.instance_id());
    EXPECT_EQ(card->get_icon_state(), PlayerCardIcon::Controller);
    EXPECT_EQ(offered(card), offers({sp}, custom));
    tolvakinput::set_ui_services({});
}

TEST(AssignPlayersSdl, AControllerWithoutAMappedProfileIsOfferedTheSinglePlayerProfileFirst) {
    JORVO_EXPECT_IN_FRESH_PROCESS(controller_cards());
}

void close_from_another_thread() {
    tolvakinput::players::set_single_player_mode(false);
    tolvakinput::players::set_player_count_range(1, 6);
    Session session;
    session.start();
    std::atomic<bool> done{false};
    std::atomic<int> closes{0};
    std::thread main_thread([&] {
        while (!done.load()) {
            AssignPlayersModal::close();
            closes.fetch_add(1);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 200; ++i) {
        AssignPlayersModal::open();
        session.frame();
    }
    done = true;
    main_thread.join();
    AssignPlayersModal::close();
    EXPECT_GT(closes.load(), 0);
    EXPECT_FALSE(is_context_shown(assign_players_modal_context));
    EXPECT_FALSE(assign_players_modal_instance->get_is_open());
    session.stop();
}

TEST(AssignPlayersThreads, CloseFromAnotherThreadWhileTheUiDraws) {
    JORVO_EXPECT_IN_FRESH_PROCESS(close_from_another_thread());
}

} // namespace
} // namespace tolvakui::test
