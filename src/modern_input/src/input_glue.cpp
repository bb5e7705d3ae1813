// The OS layer's controller callbacks: the N64 word and stick of a channel,
// routed by the screen the game shows, and the modern input of gameplay.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "glue_state.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"

namespace jorvo::modern_input {
namespace {

using tolvakinput::GameInput;
namespace bit = button;

bool pressed(int player, GameInput input) { return modern_input_active(player, input); }

bool serves_state(int player) { return player >= 0 && player < player_count; }

// Step 8: everything of the player's modern input starts over.
void reset_player(int player) {
    if (serves_state(player)) {
        const auto p = static_cast<std::size_t>(player);
        GlueState& g = glue();
        g.modern_inputs[p].store(State{});
        // Clearing the held bits makes a button that stays down through the reset count as a new
        // press: with held back at 0, a weapon button still down gives a rising 0x02 on the next
        // gameplay read.
        g.held_modern_actions[p] = 0;
        g.pending_modern_actions[p] = 0;
        g.sniper_zoom_routing[p] = ZoomRouting{};
        g.pending_weapon_categories[p] = 0;
    }
    // Outside the range check on purpose of reach: the radial service is told about player numbers
    // that have no slot here, too.
    services().radial_clear(player);
}

void clear_look_deltas(int player) {
    tolvakinput::clear_gyro_deltas(player);
    // The mouse deltas take no player number, so they are cleared on player 0's behalf alone;
    // otherwise a menu read of another channel would drop player 0's mouse look.
    if (player == 0) {
        tolvakinput::clear_mouse_deltas();
    }
}

// The trace of player 0's reads, written when something changed.
struct ReadTrace {
    bool written = false;
    int disabled = 0;
    unsigned demo = 0;
    int page = 0;
    std::uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
    // Counts the raw samples over the life of the process; trace_read stops writing them at 32.
    unsigned raw_lines = 0;
};
ReadTrace read_trace;

void trace_menu_state(const std::uint8_t* rdram, const char* label) {
    // The raw pointers are printed before the records are checked, so the trace shows them even
    // when a record is unusable and its fields are left out. The caller must pass a non-null RDRAM
    // base.
    const std::uint32_t menu_pointer = tolvak::read_u32(rdram, address::menu_object);
    const std::uint32_t manager_pointer = tolvak::read_u32(rdram, address::menu_manager);
    std::string line = "JORVO_MENU_STATE label=" + std::string(label);
    char field[160];
    std::snprintf(field, sizeof field, " menu=0x%08X manager=0x%08X", menu_pointer, manager_pointer);
    line += field;
    if (const auto menu = menu_object(rdram, menu_object_limit_routing)) {
        std::snprintf(field, sizeof field, " page=%d timer=%d", menu->s16(0x7A), menu->s16(0x7C));
        line += field;
    }
    if (const auto manager = menu_manager(rdram)) {
        std::snprintf(field, sizeof field,
                      " table=0x%08X definition=0x%08X mode=%u previous=%u selection=%u previous_selection=%u",
                      manager->u32(0x0C), manager->u32(0x10), manager->u16(0x14), manager->u16(0x16), manager->u8(0x08),
                      manager->u8(0x07));
        line += field;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void trace_read(const std::uint8_t* rdram, bool result, bool disabled, std::uint16_t word, float x, float y) {
    const std::optional<GuestRecord> menu =
        rdram != nullptr ? menu_object(rdram, menu_object_limit_routing) : std::nullopt;
    const unsigned demo = rdram != nullptr ? demo_flag(rdram) : 0;
    // -1 stands for a menu record that could not be used, which looks the same in the trace as a
    // stored page of -1.
    const int page = menu ? menu->s16(0x7A) : -1;
    const int timer = menu ? menu->s16(0x7C) : -1;
    ReadTrace& t = read_trace;
    const bool first = !t.written;
    if (first || t.disabled != static_cast<int>(disabled) || t.demo != demo || t.page != page || t.buttons != word ||
        t.x != x || t.y != y) {
        std::fprintf(stderr,
                     "JORVO_INPUT_GAME result=%d disabled=%d demo_mode=%u menu_page=%d menu_timer=%d menu_ready=%u "
                     "menu_blocked=%u buttons=0x%04X x=%.3f y=%.3f\n",
                     result ? 1 : 0, disabled ? 1 : 0, demo, page, timer,
                     rdram != nullptr ? tolvak::read_u8(rdram, address::menu_ready) : 0u,
                     rdram != nullptr ? tolvak::read_u8(rdram, address::menu_blocked) : 0u, word, x, y);
        // The longer menu line follows a change of page or demo flag, not each change of a button
        // or stick.
        if ((first || t.page != page || t.demo != demo) && rdram != nullptr) {
            trace_menu_state(rdram, "input_page_changed");
        }
    }
    t.written = true;
    t.disabled = disabled ? 1 : 0;
    t.demo = demo;
    t.page = page;
    t.buttons = word;
    t.x = x;
    t.y = y;
    if ((word != 0 || x != 0.0f || y != 0.0f) && t.raw_lines < 32) {
        std::fprintf(stderr, "JORVO_INPUT_RAW sample=%u buttons=0x%04X x=%.3f y=%.3f game_disabled=%d\n", t.raw_lines,
                     word, x, y, disabled ? 1 : 0);
        ++t.raw_lines;
    }
}

// Step 2 for player 0: the surface report, the pause edges, the objectives
// input and the wheel.
int player_zero_steps(std::uint8_t* rdram, bool result, bool disabled, std::uint16_t word) {
    GlueState& g = glue();
    const bool f14 = tolvakinput::get_input_digital(0, tolvakinput::InputField::keyboard(SDL_SCANCODE_F14));
    // The request is raised on the press alone; holding the key does not raise it again after it
    // has been taken.
    if (f14 && !g.surface_key_down) {
        g.surface_report_requested = true;
        std::fputs("JORVO_SURFACE_REPORT status=requested controller=0\n", stderr);
    }
    g.surface_key_down = f14;

    const bool start = (word & bit::start) != 0;
    const bool accept = (word & bit::a) != 0;
    const std::uint64_t epoch = services().lifecycle_epoch();
    if (!g.pause_epoch_set) {
        g.pause_epoch = epoch;
        g.pause_epoch_set = true;
    }
    const PauseMenuContext pause = pause_menu_context(rdram);
    // Outside a level, or when the lifecycle changes, the latches take the buttons as they are
    // now. Start held while a level begins therefore gives no edge: pause_start_down becomes true
    // first, and start_edge needs it false. A closing request left from before is dropped as well.
    if (g.pause_epoch != epoch || !pause.in_level) {
        g.pause_epoch = epoch;
        g.pause_start_down = start;
        g.pause_accept_down = accept;
        g.instant_pause_closing_requested = false;
    }
    const bool start_edge = start && !g.pause_start_down;
    const bool accept_edge = accept && !g.pause_accept_down;
    g.pause_start_down = start;
    g.pause_accept_down = accept;

    const bool single_player = tolvakinput::players::is_single_player_mode();
    bool objectives_live = false;
    if (result && single_player && pause.in_level && pause.menu_open) {
        // Start closes the pause from wherever the selection is, while accept closes it just on
        // entry 0 in the first mode. A pressed with selection 2 asks for nothing here.
        if (start_edge || (pause.pause_first_mode && pause.selection == 0 && accept_edge)) {
            g.instant_pause_closing_requested = true;
        }
    } else if (result && !disabled && single_player && pause.in_level) {
        objectives_live = gameplay_mapping_active(rdram);
    }
    // Called on each read of player 0, also with live false, so the objectives side hears when
    // gameplay stops. The order matters: the pause edges above have to be settled with the same
    // epoch that is passed here.
    services().objectives_update_input(objectives_live, pressed(0, GameInput::OBJECTIVES), epoch);
    // Taken whatever screen shows, though gameplay alone uses it, so wheel turns made in a menu
    // are not kept for a later gameplay read.
    return tolvakinput::consume_mouse_wheel_delta();
}

// Step 3: the quit confirmation takes accept as B and back as A.
std::uint16_t quit_confirmation_word(int player, std::uint16_t read) {
    // The mask drops A, B, Start, C-up and C-down. The code below puts back at most one of A and
    // B, so the confirmation cannot get both answers in one read.
    std::uint16_t word = read & 0x2FF3;
    const int deck = deck_controller_instance.load();
    bool deck_owned = false;
    if (deck >= 0) {
        // With a single player the Deck's buttons belong to player 0. Otherwise the player's own
        // controller must have the instance ID that the graphics update stored.
        if (tolvakinput::players::is_single_player_mode()) {
            deck_owned = player == 0;
        } else {
            const tolvakinput::LockedController locked = tolvakinput::lock_controller(-1, player);
            deck_owned = locked && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(locked.get())) == deck;
        }
    }
    if (deck_owned) {
        // The exchange takes both requests, so one press is answered in one read. If both are
        // waiting they cancel out and neither button is sent. The bindings are not asked on this
        // path.
        const bool a = deck_face_a_requested.exchange(false);
        const bool b = deck_face_b_requested.exchange(false);
        if (a && !b) {
            word |= bit::b;
        } else if (b && !a) {
            word |= bit::a;
        }
        return word;
    }
    const bool accept = pressed(player, GameInput::ACCEPT_MENU);
    const bool back = pressed(player, GameInput::BACK_MENU);
    const bool read_back = (read & (bit::b | bit::c_down)) != 0;
    const bool read_accept = (read & (bit::a | bit::c_up)) != 0;
    // Opposite answers cancel out, whether they come from the menu bindings or from the word,
    // where C-up counts as accept and C-down as back. With no binding pressed, a read of 0x8000
    // gives 0x4000, and a read of 0xC000 gives neither button.
    if (accept) {
        if (!back && !read_back) {
            word |= bit::b;
        }
    } else if (back || read_back) {
        if (!read_accept) {
            word |= bit::a;
        }
    } else if (read_accept) {
        word |= bit::b;
    }
    return word;
}

// Step 6: the game's menus.
void frontend(std::uint8_t* rdram, int player, std::uint16_t& word, float& x, float& y) {
    clear_look_deltas(player);
    const bool accept = pressed(player, GameInput::ACCEPT_MENU);
    const bool back = pressed(player, GameInput::BACK_MENU);
    const std::uint16_t read = word;
    if (services().ui_controller_active()) {
        // A, B, C-up and C-down leave the word, and Start stays. The A and B that were read do not
        // come back by themselves: they are rebuilt from the menu bindings or from C-up and
        // C-down.
        word = read & 0x3FF3;
        if (accept || (read & bit::c_up) != 0) {
            word |= bit::a;
        }
        if (back || (read & bit::c_down) != 0) {
            word |= bit::b;
        }
    } else {
        // Stands in for the latch of a player outside 0 to 3; it starts false on each read.
        bool unused_latch = false;
        bool& latch =
            serves_state(player) ? glue().keyboard_menu_accept_latches[static_cast<std::size_t>(player)] : unused_latch;
        const bool start = (read & bit::start) != 0;
        const std::optional<GuestRecord> menu =
            rdram != nullptr ? menu_object(rdram, menu_object_limit_routing) : std::nullopt;
        const bool page_shows =
            rdram != nullptr && demo_flag(rdram) == 0 && menu && menu->s16(0x7A) >= 0 && menu->s16(0x7A) != 24;
        // The latch opens again when Start and accept are both up, so a press that began before
        // the menu showed has to end first.
        if (!start && !accept) {
            latch = false;
        }
        // This keeps the press that opened a menu from also accepting in it. Take a key bound to
        // both Start and accept: pressed in gameplay, it sets the latch in get_input; while it
        // stays down on the menu page, Start is removed and no A is added; after its release, the
        // next press sends A without Start.
        if (page_shows) {
            if (accept && !latch) {
                word |= bit::a;
                word &= static_cast<std::uint16_t>(~bit::start);
            } else if (latch) {
                word &= static_cast<std::uint16_t>(~bit::start);
            }
        } else if (start) {
            // Start is passed on here because no page shows yet, and the latch remembers it for
            // the page it may open.
            latch = true;
        }
        if (back) {
            word |= bit::b;
        }
    }
    // A d-pad direction replaces the stick on its axis; left wins over right and up over down.
    if ((word & bit::d_left) != 0) {
        x = -1.0f;
    } else if ((word & bit::d_right) != 0) {
        x = 1.0f;
    }
    if ((word & bit::d_up) != 0) {
        y = 1.0f;
    } else if ((word & bit::d_down) != 0) {
        y = -1.0f;
    }
    // The d-pad bits go once they have become stick values, so the game does not get the same
    // direction twice: 0x0200 leaves as x = -1 with an empty button word.
    word &= 0xF0FF;
    reset_player(player);
}

// The weapon categories the keys of step 7.9 select, in their order.
constexpr std::uint16_t category_keys[] = {bit::c_left,  bit::c_right, bit::d_left,
                                           bit::d_right, bit::d_up,    bit::d_down};

std::uint8_t category_of(std::uint16_t word) {
    // The first key in the table wins and its place plus one is the category, 0 meaning none.
    // C-left together with d-pad up gives 1; d-pad right alone gives 4.
    for (std::size_t i = 0; i < std::size(category_keys); ++i) {
        if ((word & category_keys[i]) != 0) {
            return static_cast<std::uint8_t>(i + 1);
        }
    }
    return 0;
}

// The modern actions held this read: their rising edges become pending
// actions, with the radial menu's. `weapon` and `gadget` say whether A and R
// count as the weapon and gadget buttons.
void store_modern_actions(GlueState& g, std::size_t p, int player, std::uint16_t word, bool weapon, bool gadget,
                          bool zoom_in, bool zoom_out, std::uint8_t radial_actions) {
    std::uint8_t held = 0;
    held |= pressed(player, GameInput::CYCLE_MODE) ? action_cycle_mode : 0;
    // 0x0F03 is the d-pad with C-left and C-right, the same keys as category_keys, so choosing a
    // category counts as a weapon action even when A does not.
    held |= weapon || (word & 0x0F03) != 0 ? action_weapon : 0;
    held |= gadget ? action_gadget : 0;
    held |= pressed(player, GameInput::TOGGLE_LIGHTING) ? action_lighting : 0;
    held |= zoom_in ? action_zoom_in : 0;
    held |= zoom_out ? action_zoom_out : 0;
    const std::uint8_t previous = g.held_modern_actions[p].exchange(held);
    const auto rising = static_cast<std::uint8_t>(held & ~previous);
    // Edges of the cycle, weapon and gadget bits are added to what already waits; lighting acts at
    // once below, and zoom is kept as held bits alone. With held going from 0x02 to 0x06, rising
    // is 0x04 and just the gadget bit is added. The second OR rebuilds the new value for the
    // trace, as fetch_or returns the old one.
    const std::uint8_t pending = g.pending_modern_actions[p].fetch_or(rising & 0x07) | (rising & 0x07);
    if ((rising & action_cycle_mode) != 0) {
        std::fprintf(stderr, "JORVO_INPUT_ACTION player=%d action=cycle_mode\n", player);
    }
    if (rising != 0 && level_trace()) {
        std::fprintf(stderr,
                     "JORVO_ACTION_STORE player=%d current=0x%02X previous=0x%02X rising=0x%02X pending=0x%02X\n",
                     player, held, previous, rising, pending);
    }
    if ((rising & action_lighting) != 0) {
        tolvakinput::request_modern_lighting_toggle("binding");
    }
    // The radial menu's actions go in as they are, without the edge test or the 0x07 mask, and
    // after the trace line, which does not show them.
    g.pending_modern_actions[p].fetch_or(radial_actions);
}

// Movement and look as the hooks take them; none while the grapple pulls.
State movement(const GameServices& game, int player, float forward, float strafe, float right_x, float right_y) {
    const look::Settings look = game.look_settings();
    const float sensitivity_x = std::clamp(look.joystick_sensitivity_x, 0.0f, 2.0f);
    const float sensitivity_y = std::clamp(look.joystick_sensitivity_y, 0.0f, 2.0f);
    State state;
    state.forward = forward;
    state.strafe = strafe;
    // Only a vector longer than 1 is shortened, so a half-pushed stick keeps its slower pace. Full
    // forward and full strafe, length about 1.414, become about 0.707 each.
    const float length = std::hypot(state.forward, state.strafe);
    if (length > 1.0f) {
        state.forward /= length;
        state.strafe /= length;
    }
    state.look_x = (look.controller_invert_x ? -right_x : right_x) * sensitivity_x;
    // The vertical look is negated before scaling: with no inversion and a sensitivity of 1, a
    // right_y of 0.5 gives -0.5.
    state.look_y = -(look.controller_invert_y ? -right_y : right_y) * sensitivity_y;
    // The grapple stops movement alone; the look values stay as computed.
    if (game.grapple_active(player)) {
        state.forward = 0.0f;
        state.strafe = 0.0f;
    }
    return state;
}

// The buttons of the game's control layout 4, in which movement and look go
// through the hooks.
std::uint16_t layout4_buttons(std::uint16_t word) {
    // The mask keeps A, B, Z and Start and drops the d-pad, L, R and the C buttons, whose places
    // are filled again below. L with C-up, 0x0028, leaves as R with d-pad up, 0x0810. The tests
    // read the original word, so a rebuilt bit cannot trigger a second mapping.
    std::uint16_t out = word & 0xF0C0;
    if ((word & bit::l) != 0) {
        out |= bit::r;
    }
    if ((word & bit::c_up) != 0) {
        out |= bit::d_up;
    }
    if ((word & bit::c_down) != 0) {
        out |= bit::d_down;
    }
    if (category_of(word) != 0) {
        out |= bit::a;
    }
    return out;
}

// Step 7: gameplay in the game's control layout 4. Returns the sprint
// publication's fields through the reference.
void gameplay(std::uint8_t* rdram, int player, int wheel, std::uint16_t& word, float& x, float& y,
              sprint::InputPublication& publication) {
    const GameServices& game = services();
    GlueState& g = glue();
    const bool per_player = serves_state(player);
    // For a player without a slot p is 0 to keep the index valid; the per_player checks keep that
    // player from writing into player 0's state.
    const auto p = static_cast<std::size_t>(per_player ? player : 0);
    const float deadzone = game.deadzone();

    // 1. The radial menu's direction.
    float right_x = 0.0f;
    float right_y = 0.0f;
    tolvakinput::get_right_analog(player, &right_x, &right_y, deadzone);
    float look_x = right_x;
    float look_y = right_y;
    // Below a deflection of 0.35 the left stick points in the radial menu instead, with its
    // vertical axis negated. A right stick at (0.2, 0.2) has a length of about 0.28 and gives way.
    // right_x and right_y stay untouched for the camera look.
    if (std::hypot(right_x, right_y) < 0.35f) {
        look_x = x;
        look_y = -y;
    }

    // 2. Aiming with something that zooms.
    const radial::EquipmentContext equipment = game.equipment_context(player);
    // Read before the radial menu may take buttons out of the word, so zooming follows the L that
    // was really held.
    const bool l_held = (word & bit::l) != 0;
    const bool zoom_aim = equipment.zoom_capable && (equipment.scope_active || l_held);

    // 3. Zoom routing.
    float forward = y;
    const bool zoom_in_pressed = pressed(player, GameInput::ZOOM_IN);
    const bool zoom_out_pressed = pressed(player, GameInput::ZOOM_OUT);
    bool zoom_in_request = false;
    bool zoom_out_request = false;
    ZoomRouting unused_routing;
    ZoomRouting& routing = per_player ? g.sniper_zoom_routing[p] : unused_routing;
    if (per_player) {
        const std::uint64_t epoch = game.lifecycle_epoch();
        // A new lifecycle drops the routing, so a zoom key held across it is not still taken for
        // zooming.
        if (routing.epoch != epoch) {
            routing = ZoomRouting{epoch, false, false};
        }
        if (zoom_aim) {
            // While L is held the stick zooms past 0.25 either way and does not walk at all: y =
            // 0.6 asks for zoom in and leaves forward at 0, which the sprint publication sees too.
            zoom_in_request = zoom_in_pressed || (l_held && forward > 0.25f);
            zoom_out_request = zoom_out_pressed || (l_held && forward < -0.25f);
            if (l_held) {
                forward = 0.0f;
            }
        }
        // Routing starts while zoom-aiming and then lasts until the key is released, even if the
        // scope goes first. Without the second term, a key shared with the goggle toggle or the
        // grapple shortcut would set that off as the scope closes. A key first pressed outside
        // zoom-aiming is not routed.
        routing.zoom_in = zoom_in_pressed && (zoom_aim || routing.zoom_in);
        routing.zoom_out = zoom_out_pressed && (zoom_aim || routing.zoom_out);
    }

    // 4. Watch shortcuts and the goggle toggle.
    std::uint8_t watch = 0;
    watch |= pressed(player, GameInput::WATCH_LASER) ? 0x1 : 0;
    watch |= pressed(player, GameInput::WATCH_GRAPPLE) && !routing.zoom_out ? 0x2 : 0;
    watch |= pressed(player, GameInput::WATCH_DART) ? 0x4 : 0;
    const bool goggle_toggle = pressed(player, GameInput::TOGGLE_XRAY) && !routing.zoom_in;

    // 5. The radial menu.
    const radial::InputResult radial =
        game.radial_update_input(player, (word & bit::a) != 0, (word & bit::r) != 0, goggle_toggle, watch,
                                 (word & bit::b) != 0, look_x, look_y, zoom_aim ? 0 : wheel);
    // Taken out before the grapple, the categories and the modern actions look at the word, so a
    // button the radial menu used does not act a second time.
    word &= static_cast<std::uint16_t>(~radial.suppressed_buttons);
    if (radial.toggle_claimed) {
        word &= static_cast<std::uint16_t>(~bit::d_up);
    }

    // 6. The grapple.
    game.grapple_handle_input(player, word);

    // 7. Zoom requests, and the d-pad kept from the game while zooming.
    const bool zoom_in = zoom_in_request || (zoom_in_pressed && !radial.toggle_claimed) || (zoom_aim && wheel > 0);
    // While zoom-aiming the radial menu was given a wheel of 0, so a wheel step zooms here without
    // also reaching the menu. The zoom-out key by itself does not count once it has served as the
    // grapple shortcut.
    const bool zoom_out = zoom_out_request || (zoom_out_pressed && (watch & 0x2) == 0) || (zoom_aim && wheel < 0);
    // This has to come before category_of, which would read the same d-pad keys as categories 5
    // and 6 and have them sent to the game as A.
    if ((zoom_in || zoom_out) && (zoom_aim || routing.zoom_in || routing.zoom_out)) {
        word &= static_cast<std::uint16_t>(~(bit::d_up | bit::d_down));
    }

    // 8. The radial wheels take the cycle buttons.
    const qol::Settings options = game.qol_settings();
    // With a setting of 1, A or R no longer counts as its cycle action; the category keys still
    // count as a weapon action.
    const bool a_counts = options.weapon_selection != 1;
    const bool r_counts = options.gadget_selection != 1;
    // Sampled before reload adds its own B below, so reloading is not published to the sprint as
    // an interaction.
    const bool interact = (word & bit::b) != 0;

    // 9. Weapon categories.
    const std::uint8_t category = radial.captured ? 0 : category_of(word);
    if (per_player) {
        g.pending_weapon_categories[p] = category;
    }

    // 10. Reload.
    if (pressed(player, GameInput::RELOAD)) {
        // Set after the radial menu has read B as its cancel button, so the reload binding does
        // not cancel the menu by way of this bit.
        word |= bit::b;
    }

    // 11. Modern actions.
    if (per_player) {
        // Has to run before the return for an open menu, or the actions chosen in the radial menu
        // on this read would be lost.
        store_modern_actions(g, p, player, word, a_counts && (word & bit::a) != 0, r_counts && (word & bit::r) != 0,
                             zoom_in, zoom_out, radial.actions);
    }

    // 12. An open radial menu keeps everything from the game.
    if (radial.captured) {
        // The hooks go on using the last stored State, so it is zeroed to stop the player while
        // the menu is open. The sprint fields keep their defaults on this path.
        if (per_player) {
            g.modern_inputs[p].store(State{});
        }
        word = 0;
        x = 0.0f;
        y = 0.0f;
        return;
    }

    // 13. Movement and look for the hooks.
    const State state = movement(game, player, forward, x, right_x, right_y);
    if (per_player) {
        g.modern_inputs[p].store(state);
    }

    // 14. The sprint.
    publication.action = interact ? 1 : 0;
    publication.sprint = pressed(player, GameInput::SPRINT) ? 1 : 0;
    publication.forward = forward > 0.0f ? 1 : 0;

    // 15. The game's layout 4: movement and look go through the hooks.
    const std::uint16_t out = layout4_buttons(word);
    if (player == 0 && out != 0 && level_trace() && quit_confirmation_active(rdram)) {
        std::fprintf(stderr, "JORVO_QUIT_INPUT stage=published buttons=0x%04X\n", out);
    }
    // The word is replaced last because the layout drops R and the category keys, which the steps
    // above need. The stick is zeroed since the hooks already have the movement in State.
    word = out;
    x = 0.0f;
    y = 0.0f;
}

// The route last logged for player 0.
struct Route {
    bool logged = false;
    std::int16_t overlay = 0;
    bool gameplay = false;
};
Route logged_route;

} // namespace
} // namespace jorvo::modern_input

bool get_input(int player, std::uint16_t* buttons, float* x, float* y) {
    using namespace jorvo::modern_input;
    namespace address = jorvo::address;
    const GameServices& game = services();
    std::uint8_t* rdram = runtime_rdram.load();

    // The record is sent by the destructor of publish, so each return path publishes exactly once;
    // routes other than gameplay send the defaults with the player number.
    jorvo::sprint::InputPublication publication;
    publication.player = player;
    struct Publish {
        jorvo::sprint::InputPublication& record;
        ~Publish() { services().sprint_publish(record); }
    } publish{publication};

    // 1. The bindings.
    tolvakinput::set_right_analog_suppressed(true);
    // Worked out before the bindings are read, as it picks their deadzone, and used again for the
    // route so that one read does not mix two answers.
    const bool mapping = gameplay_mapping_active(rdram);
    std::uint16_t word = 0;
    float stick_x = 0.0f;
    float stick_y = 0.0f;
    const bool result =
        tolvakinput::profiles::get_n64_input(player, &word, &stick_x, &stick_y, mapping ? game.deadzone() : 0.0f);
    tolvakinput::set_right_analog_suppressed(false);
    const bool disabled = tolvakinput::game_input_disabled();

    // 2. Player 0's own steps.
    int wheel = 0;
    // Runs ahead of the returns below, so the pause latches and the wheel keep up even when the
    // read fails or input is disabled.
    if (player == 0) {
        if (level_trace()) {
            trace_read(rdram, result, disabled, word, stick_x, stick_y);
        }
        wheel = player_zero_steps(rdram, result, disabled, word);
    }

    // Captures by reference, so it writes out whatever the chosen route has left in the word and
    // the stick.
    const auto finish = [&] {
        *buttons = word;
        *x = stick_x;
        *y = stick_y;
        return result;
    };

    // 3. The quit confirmation.
    if (quit_confirmation_active(rdram)) {
        // Handled before the check for a failed or disabled read, so the confirmation can still be
        // answered then; the original word is kept for the trace.
        const std::uint16_t read = word;
        word = quit_confirmation_word(player, read);
        if (player == 0 && read != 0 && level_trace()) {
            std::fprintf(stderr,
                         "JORVO_QUIT_INPUT stage=published raw=0x%04X buttons=0x%04X code=0x%03X selection_latch=%u "
                         "input_disabled=%d\n",
                         read, word, tolvak::read_u16(rdram, address::menu_input_code),
                         tolvak::read_u16(rdram, address::selection_latch), disabled ? 1 : 0);
        }
        if (!result || disabled) {
            clear_look_deltas(player);
        }
        reset_player(player);
        return finish();
    }

    // 4. Nothing for the game.
    if (!result || disabled) {
        clear_look_deltas(player);
        // Without the reset the hooks would go on with the State of the last good read, and a
        // stick held at that moment would keep the player moving.
        reset_player(player);
        return finish();
    }

    // 5. The route.
    const std::int16_t overlay = rdram != nullptr ? overlay_number(rdram) : 0;
    // Logged when the overlay or the mode changes, not on each read.
    if (player == 0 && (!logged_route.logged || logged_route.overlay != overlay || logged_route.gameplay != mapping)) {
        logged_route = Route{true, overlay, mapping};
        std::fprintf(stderr, "JORVO_INPUT_ROUTE overlay=%d mode=%s\n", overlay, mapping ? "gameplay" : "frontend");
    }
    if (mapping) {
        // Marks the Start press that may open the pause menu, so that frontend does not take the
        // same press as accept once the page shows.
        if (player >= 0 && player < player_count && (word & button::start) != 0) {
            glue().keyboard_menu_accept_latches[static_cast<std::size_t>(player)] = true;
        }
        gameplay(rdram, player, wheel, word, stick_x, stick_y, publication);
    } else if (game.radial_active(player)) {
        // An open radial menu keeps this route after the mapping has gone off, so it still
        // receives its buttons and direction instead of having frontend clear it.
        gameplay(rdram, player, wheel, word, stick_x, stick_y, publication);
    } else {
        frontend(rdram, player, word, stick_x, stick_y);
    }
    return finish();
}

kavrun::input::ConnectedDeviceInfo connected_device(int port) {
    // In single-player mode channel 0 counts as connected whatever is assigned, and the other
    // channels do not; otherwise each channel follows its player's assignment.
    const bool connected = tolvakinput::players::is_single_player_mode()
                               ? port == 0
                               : tolvakinput::players::get_player_is_assigned(port, false);
    return connected ? kavrun::input::ConnectedDeviceInfo{1, 1} : kavrun::input::ConnectedDeviceInfo{0, 0};
}
