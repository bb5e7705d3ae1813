/*
 * Supplies the test scaffolding for the input glue: a table of captureless callbacks that answer
 * from, and record into, one fake game object, plus helpers that set up controller state and guest
 * memory. Constructing the fake installs the table and destroying it installs an empty one, so the
 * glue reaches the fake only during a test. Setup creates the fake, resets the glue's process-wide
 * state, attaches a virtual pad, restores the binding profiles and finally exposes the guest
 * memory. Tests then write guest memory or move the pad, run a tick or a read, and inspect what
 * was recorded.
 */
#include "glue_fixture.hpp"

#include <algorithm>
#include <cstdio>

#include "jorvo_tolvak.h"

namespace jorvo::modern_input::testing {
namespace {

// Non-owning pointer to the one live fake, set and cleared by FakeGame itself. The service
// callbacks capture nothing and look it up on each call, so a test may change the fake's fields
// after construction and the next call sees the new answer. It is null outside a fake's lifetime,
// when fake() must not be called.
FakeGame* current = nullptr;
FakeGame& fake() { return *current; }

std::string flag(bool value) { return value ? "1" : "0"; }

GameServices fake_services() {
    GameServices s;
    s.qol_settings = [] { return fake().qol; };
    s.lifecycle_epoch = [] { return fake().lifecycle; };
    s.inventory_epoch = [] { return fake().inventory; };
    s.notify_lifecycle = [](qol::LifecycleEvent event) {
        fake().calls.push_back("notify_lifecycle " + std::to_string(static_cast<int>(event)));
        // The lifecycle epoch advances for every event, the inventory epoch for all but
        // option_applied. From the initial 1 and 1, option_applied gives lifecycle 2 and inventory
        // 1, while another event gives 2 and 2.
        if (event != qol::LifecycleEvent::option_applied) {
            ++fake().inventory;
        }
        ++fake().lifecycle;
    };
    s.deadzone = [] { return fake().deadzone; };
    s.look_settings = [] { return fake().look; };
    s.sync_auto_aim = [](std::uint8_t*) { fake().calls.emplace_back("sync_auto_aim"); };
    s.radial_update_input = [](int player, bool weapon, bool gadget, bool toggle, std::uint8_t shortcuts, bool cancel,
                               float x, float y, int wheel) {
        fake().radial_calls.push_back(RadialCall{player, weapon, gadget, toggle, shortcuts, cancel, x, y, wheel});
        return fake().radial_result;
    };
    s.radial_clear = [](int player) { fake().calls.push_back("radial_clear " + std::to_string(player)); };
    // The player argument is ignored here and in the similar queries below, so all players get the
    // same answer.
    s.radial_active = [](int) { return fake().radial_open; };
    s.weapon_mask = [](int) { return fake().weapon_mask; };
    s.equipment_context = [](int) { return fake().equipment; };
    s.grapple_handle_input = [](int, std::uint16_t& buttons) {
        // Clears the bits set in grapple_removes: buttons 0x0030 with 0x0010 removed leaves
        // 0x0020. The default of 0 changes nothing. The cast is needed because ~ and & work on
        // int.
        buttons = static_cast<std::uint16_t>(buttons & ~fake().grapple_removes);
    };
    s.grapple_active = [](int) { return fake().grapple_pulling; };
    s.objectives_update_input = [](bool live, bool pressed, std::uint64_t) {
        fake().objectives.emplace_back(live, pressed);
    };
    s.objectives_publish = [](std::uint8_t*, tolvak_context*, bool live) {
        fake().calls.push_back("objectives_publish " + flag(live));
    };
    s.sprint_publish = [](const sprint::InputPublication& p) {
        fake().publications.push_back(Publication{p.action, p.sprint, p.forward, p.player});
    };
    s.sprint_begin_tick = [] { fake().calls.emplace_back("sprint_begin_tick"); };
    s.health_begin_tick = [](std::uint8_t*) { fake().calls.emplace_back("health_begin_tick"); };
    s.health_finish_tick = [](std::uint8_t*, bool live) { fake().calls.push_back("health_finish_tick " + flag(live)); };
    s.vision_battery_publish = [](std::uint8_t*, bool live) {
        fake().calls.push_back("vision_battery_publish " + flag(live));
    };
    s.begin_impact_tick = [] { fake().calls.emplace_back("begin_impact_tick"); };
    s.profile_world_context = [](bool active) { fake().calls.push_back("profile_world_context " + flag(active)); };
    s.ladder_exit_pose = [](std::uint8_t*, tolvak_context*) { fake().calls.emplace_back("ladder_exit_pose"); };
    s.capture_radial = [] { return fake().radial_state; };
    s.prepare_radial = [](std::span<const std::uint8_t> bytes) {
        // A first byte of 0xEE is how a test asks for a rejected state. The throw comes before the
        // call is recorded, so a rejection leaves no prepare_radial entry. The empty check must
        // come first, as bytes[0] needs an element.
        if (!bytes.empty() && bytes[0] == 0xEE) {
            throw std::runtime_error("Invalid radial state");
        }
        fake().calls.push_back("prepare_radial " + std::to_string(bytes.size()));
        // The counter is raised inside the callable, not here, so radial_commits separates a state
        // that was committed from one merely prepared.
        return state::make_owner_commit([] { ++fake().radial_commits; });
    };
    s.ui_begin = [](std::uint8_t*, std::uint32_t root, bool widescreen, bool other, bool expand) {
        char line[96];
        // The root is padded to eight uppercase hex digits and the bools print as 0 or 1, so
        // expected strings must match that form: 0x1A0 appears as 0x000001A0.
        std::snprintf(line, sizeof line, "ui_begin 0x%08X %d %d %d", root, widescreen, other, expand);
        fake().calls.emplace_back(line);
    };
    s.ui_controller_active = [] { return fake().ui_controller; };
    s.ui_capturing_mouse = [] { return fake().ui_capturing_mouse; };
    s.set_audio_phase = [](std::uint32_t phase) { fake().calls.push_back("audio_phase " + std::to_string(phase)); };
    return s;
}

} // namespace

// The glue's state outlives a single test, so whatever is not reset here carries over into the
// next one. A new field in GlueState needs a line here too.
void GlueTest::reset_glue_state() {
    GlueState& g = glue();
    for (std::size_t p = 0; p < player_count; ++p) {
        g.modern_inputs[p].store(State{});
        g.held_modern_actions[p] = 0;
        g.pending_modern_actions[p] = 0;
        g.pending_weapon_categories[p] = 0;
        g.sniper_zoom_routing[p] = ZoomRouting{};
        g.keyboard_menu_accept_latches[p] = false;
        g.modern_pitch_states[p] = PitchState{};
        g.sniper_scope_intents[p] = ScopeIntent{};
        // Epoch 0 differs from the fake's starting lifecycle of 1, so no player begins with the
        // current epoch.
        g.gameplay_input_owner.epochs[p] = 0;
    }
    g.pause_epoch = 0;
    g.pause_epoch_set = false;
    g.pause_accept_down = false;
    g.pause_start_down = false;
    g.instant_pause_closing_requested = false;
    g.surface_report_requested = false;
    g.surface_key_down = false;
    g.gameplay_input_owner.tick_epoch = 0;
    g.gameplay_input_owner.mask = 0;
    g.last_gameplay_input_frame = 0;
    g.attract_session = AttractTracker{};
    // These variables sit outside GlueState and need their own reset.
    instant_pause_opening = false;
    complete_pause_movie = false;
    modern_vi_frame = 0;
    deck_controller_instance = -1;
    deck_face_a_requested = false;
    deck_face_b_requested = false;
}

FakeGame::FakeGame() {
    // Set before the services are installed, so that no callback can run without a target; the
    // destructor undoes the two steps in reverse.
    current = this;
    set_game_services(fake_services());
}

FakeGame::~FakeGame() {
    set_game_services(GameServices{});
    current = nullptr;
}

int FakeGame::count(const std::string& call) const {
    // Compares whole strings, arguments included: "radial_clear" does not count "radial_clear 0".
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

std::vector<std::string> FakeGame::calls_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& call : calls) {
        // rfind with position 0 can match only at the start, which makes this a prefix test. An
        // empty prefix returns every call.
        if (call.rfind(prefix, 0) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

void GlueTest::SetUp() {
    LiveInputTest::SetUp();
    game_ = std::make_unique<FakeGame>();
    reset_glue_state();
    pad_ = std::make_unique<tolvakinput::testing::VirtualController>();
    tolvakinput::testing::pump();
    namespace profiles = tolvakinput::profiles;
    profiles::initialize_input_bindings();
    profiles::set_input_profile_for_player(0, profiles::get_sp_keyboard_profile_index(),
                                           tolvakinput::InputDevice::Keyboard);
    profiles::set_input_profile_for_player(0, profiles::get_sp_controller_profile_index(),
                                           tolvakinput::InputDevice::Controller);
    // Undoes bindings that an earlier test made through bind().
    profiles::reset_profile_bindings(profiles::get_sp_keyboard_profile_index(), tolvakinput::InputDevice::Keyboard);
    profiles::reset_profile_bindings(profiles::get_sp_controller_profile_index(), tolvakinput::InputDevice::Controller);
    // Points into the fixture's own buffer, so TearDown clears it before that buffer goes away.
    runtime_rdram = rdram_.data();
}

void GlueTest::TearDown() {
    runtime_rdram = nullptr;
    pad_.reset();
    game_.reset();
    LiveInputTest::TearDown();
}

void GlueTest::press(int button, bool down) {
    pad_->set_button(button, down);
    // SDL refreshes its joystick state on this call, so the change is ready for the next poll.
    SDL_JoystickUpdate();
}

void GlueTest::axis(int axis, Sint16 value) {
    pad_->set_axis(axis, value);
    SDL_JoystickUpdate();
}

void GlueTest::bind(tolvakinput::GameInput input, int slot, int button) {
    tolvakinput::profiles::set_input_binding(tolvakinput::profiles::get_sp_controller_profile_index(), input, slot,
                                             tolvakinput::testing::button(button));
}

Read GlueTest::read(int player) {
    // Polling first lets get_input work from the current pad state. Read's defaults of 0xFFFF and
    // 9.0 reveal outputs that were left unwritten.
    tolvakinput::poll_inputs();
    Read r;
    r.result = get_input(player, &r.word, &r.x, &r.y);
    return r;
}

void GlueTest::enter_gameplay() {
    rdram_.half(address::overlay_number, 2);
    rdram_.byte(address::demo_flag, 0);
    rdram_.word(address::menu_object, 0);
    // Runs after the writes above because the tick's hooks are given this memory.
    gameplay_tick(0);
}

void GlueTest::show_menu(std::int16_t page, std::uint32_t table, std::uint32_t definition, std::uint16_t mode) {
    rdram_.word(address::menu_object, menu_object_address);
    // The cast keeps the bit pattern of a negative page: -1 is stored as 0xFFFF.
    rdram_.half(menu_object_address + 0x7A, static_cast<std::uint16_t>(page));
    rdram_.word(address::menu_manager, menu_manager_address);
    rdram_.word(menu_manager_address + 0x0C, table);
    rdram_.word(menu_manager_address + 0x10, definition);
    rdram_.half(menu_manager_address + 0x14, mode);
}

tolvak_context GlueTest::gameplay_context(int player) {
    tolvak_context ctx{};
    ctx.r19 = static_cast<gpr>(player);
    // Guest addresses are held sign-extended in 64-bit registers, so 0x80202000 becomes
    // 0xFFFFFFFF80202000. Only r19 varies with the player; the object and record addresses stay
    // the same.
    ctx.r18 = tolvak::sign_extend(player_object_address);
    ctx.r17 = tolvak::sign_extend(control_record_address);
    return ctx;
}

void GlueTest::gameplay_tick(int player) {
    // One context serves all three hooks, so a register changed by one is seen by the next.
    tolvak_context ctx = gameplay_context(player);
    jorvo_begin_gameplay_input_tick(rdram_.data(), &ctx);
    jorvo_apply_modern_look(rdram_.data(), &ctx);
    jorvo_finish_gameplay_input_tick(rdram_.data(), &ctx);
}

} // namespace jorvo::modern_input::testing
