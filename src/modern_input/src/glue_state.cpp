/*
 * Keeps the glue's shared state and works out which screen the game shows, so that the callbacks
 * and hooks can route input. The screen tests join the overlay number and the demo flag with the
 * menu records, which menu_object and menu_manager leave empty for a null RDRAM base or an
 * unusable pointer. The gameplay test also asks the services record for the lifecycle epoch, so
 * set_game_services has to run before it is first called with a real RDRAM base.
 */
#include "glue_state.hpp"

#include <cstdlib>
#include <cstring>

#include "tolvakinput/input_state.hpp"
#include "tolvakinput/profiles.hpp"

namespace jorvo::modern_input {

std::atomic<std::uint8_t*> runtime_rdram{nullptr};
std::atomic<std::uint64_t> modern_vi_frame{0};
std::atomic<int> deck_controller_instance{-1};
std::atomic<bool> deck_face_a_requested{false};
std::atomic<bool> deck_face_b_requested{false};

thread_local bool instant_pause_opening = false;
thread_local bool complete_pause_movie = false;

namespace {

GameServices game_services;

} // namespace

std::int16_t overlay_number(const std::uint8_t* rdram) {
    return static_cast<std::int16_t>(tolvak::read_u16(rdram, address::overlay_number));
}

std::uint8_t demo_flag(const std::uint8_t* rdram) { return tolvak::read_u8(rdram, address::demo_flag); }

std::optional<GuestRecord> menu_object(const std::uint8_t* rdram, std::uint32_t limit) {
    if (rdram == nullptr) {
        return std::nullopt;
    }
    // The glue reads halfwords of the menu object.
    return GuestRecord::within(const_cast<std::uint8_t*>(rdram), tolvak::read_u32(rdram, address::menu_object), limit,
                               2);
}

std::optional<GuestRecord> menu_manager(const std::uint8_t* rdram) {
    if (rdram == nullptr) {
        return std::nullopt;
    }
    return GuestRecord::within(const_cast<std::uint8_t*>(rdram), tolvak::read_u32(rdram, address::menu_manager),
                               menu_manager_limit);
}

bool level_trace() {
    // The environment is read once, at the first call; changing the variable later has no effect.
    // "0" keeps the trace off, while "00" turns it on.
    static const bool enabled = [] {
        const char* value = std::getenv("JORVO_LEVEL_TRACE");
        return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

void AtomicModernInput::store(const State& state) {
    // The fields are atomic one by one, not as a group, so a load on another thread can pair the
    // new forward with the old strafe.
    forward.store(state.forward);
    strafe.store(state.strafe);
    look_x.store(state.look_x);
    look_y.store(state.look_y);
}

State AtomicModernInput::load() const { return State{forward.load(), strafe.load(), look_x.load(), look_y.load()}; }

GlueState& glue() {
    static GlueState state;
    return state;
}

const GameServices& services() { return game_services; }

void set_game_services(const GameServices& replacement) { game_services = replacement; }

State modern_state(int player) {
    // A player outside 0 to 3 gets a neutral State instead of an index past the array.
    return player >= 0 && player < player_count ? glue().modern_inputs[static_cast<std::size_t>(player)].load()
                                                : State{};
}

bool gameplay_mapping_active(const std::uint8_t* rdram) {
    if (rdram == nullptr) {
        return false;
    }
    const std::optional<GuestRecord> menu = menu_object(rdram, menu_object_limit_routing);
    // The page at 0x7A is negative while no menu shows. A menu record that cannot be used does not
    // block gameplay either.
    if (menu && menu->s16(0x7A) >= 0) {
        return false;
    }
    const std::uint64_t epoch = services().lifecycle_epoch();
    // The owner epochs start at 0, so without this return an epoch of 0 would match slots that no
    // gameplay tick has marked.
    if (epoch == 0) {
        return false;
    }
    bool owned = false;
    // One marked player is enough: the answer holds for the game as a whole, not for one channel.
    for (const auto& owner : glue().gameplay_input_owner.epochs) {
        owned = owned || owner.load() == epoch;
    }
    return owned && overlay_number(rdram) > 1 && demo_flag(rdram) == 0;
}

PauseMenuContext pause_menu_context(const std::uint8_t* rdram) {
    PauseMenuContext context;
    context.in_level = rdram != nullptr && overlay_number(rdram) > 1 && demo_flag(rdram) == 0;
    if (!context.in_level) {
        return context;
    }
    const std::optional<GuestRecord> menu = menu_object(rdram, menu_object_limit_contexts);
    const std::optional<GuestRecord> manager = menu_manager(rdram);
    context.menu_open = menu && manager;
    // menu_open says that both records are usable. The pause fields need page 10 and the pause
    // table as well, and otherwise keep their defaults of false and 0.
    if (context.menu_open && menu->s16(0x7A) == 10 && manager->u32(0x0C) == pause_table) {
        context.pause_first_mode = manager->u16(0x14) == 1;
        context.selection = manager->u8(0x08);
    }
    return context;
}

bool modern_input_active(int player, tolvakinput::GameInput input) {
    if (player < 0) {
        return false;
    }
    // Both profiles count whichever device is in use, so an input is active if one of its four
    // bindings, two slots in each profile, is pressed.
    for (const int profile : {tolvakinput::profiles::get_sp_keyboard_profile_index(),
                              tolvakinput::profiles::get_sp_controller_profile_index()}) {
        for (std::size_t slot = 0; slot < 2; ++slot) {
            const tolvakinput::InputField field = tolvakinput::profiles::get_input_binding(profile, input, slot);
            if (tolvakinput::get_input_digital(player, field)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace jorvo::modern_input

bool quit_confirmation_active(const std::uint8_t* rdram) {
    using namespace jorvo::modern_input;
    using jorvo::GuestRecord;
    if (rdram == nullptr || demo_flag(rdram) != 0) {
        return false;
    }
    const std::optional<GuestRecord> menu = menu_object(rdram, menu_object_limit_contexts);
    const std::optional<GuestRecord> manager = menu_manager(rdram);
    if (!menu || !manager || menu->s16(0x7A) != 24) {
        return false;
    }
    const std::uint32_t table = manager->u32(0x0C);
    const std::uint32_t definition = manager->u32(0x10);
    const std::uint16_t mode = manager->u16(0x14);
    // Page 24 alone is not enough. The confirmation has two accepted forms: the pause table as
    // both table and definition in mode 1, or the quit table with its own definition in mode 16.
    return (table == pause_table && definition == pause_table && mode == 1) ||
           (table == quit_table && definition == quit_definition && mode == 16);
}
