// The game hooks of modern input: the translated game calls them where the
// kit's patch list placed them. Arguments arrive in the MIPS registers of the
// context; guest pointers taken from registers or game memory are used only
// through GuestRecord, so a bad pointer makes a hook do nothing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "glue_state.hpp"
#include "jorvo_tolvak.h"
#include "kavrun/events.hpp"
#include "kavrun/renderer_context.hpp"
#include "libtolvak/overlays.hpp"
#include "tolvakinput/input_state.hpp"

namespace jorvo::modern_input {
namespace {

using tolvakinput::GameInput;

// The game routines the pause hooks run.
constexpr std::uint32_t pause_page_step = 0x800285D4;
constexpr std::uint32_t pause_page_open = 0x80028770;
constexpr std::uint32_t pause_movie = 0x80028158;
constexpr std::uint32_t pause_page_cleanup = 0x800283B0;

// Sizes of the records the hooks read through pointers, and the alignment
// of the widest field read: word records at 4, halfword records at 2.
constexpr std::uint32_t player_object_size = 0x7E;   // up to the movement state at +0x7C
constexpr std::uint32_t control_record_size = 0x182; // up to the byte at +385
constexpr std::uint32_t item_record_size = 0x10;     // flags +12, item +14, next +15
constexpr std::uint32_t item_record_alignment = 2;
constexpr std::uint32_t player_record_size = 0x183; // up to the player number at +386
constexpr std::uint32_t weapon_state_record_size = 0x7C;
constexpr std::uint32_t weapon_state_record_alignment = 2;
constexpr std::uint32_t mission_record_size = 0x1C;
constexpr std::uint32_t mission_record_alignment = 2;

// Turns look units into the game's angle units, for yaw and pitch alike.
constexpr float look_scale = 40.96f;
constexpr float pitch_limit = 1012.6222f;
// A gap of exactly 10 frames still continues the integrated pitch; 11 starts it anew from the
// object.
constexpr std::uint64_t pitch_stale_frames = 10;
constexpr float mouse_scale = 0.08f;

// A player index in a register: 0 to 3, or -1.
int player_in(gpr value) { return value < static_cast<gpr>(player_count) ? static_cast<int>(value) : -1; }

// Keeps the low 32 bits, so a sign-extended pointer such as 0xFFFFFFFF80028770 becomes 0x80028770.
std::uint32_t word_in(gpr value) { return static_cast<std::uint32_t>(value); }

// r2 is the MIPS result register. A 32-bit result is held there sign-extended, so 0x80000000 is
// stored as 0xFFFFFFFF80000000.
void set_result(tolvak_context* ctx, std::uint32_t value) { ctx->r2 = tolvak::sign_extend(value); }

// Overlays 0 and 1 do not count as a level, nor does a level played while the demo flag is set.
bool in_level(const std::uint8_t* rdram) {
    return rdram != nullptr && overlay_number(rdram) > 1 && demo_flag(rdram) == 0;
}

// The page of the menu object, or -1 when there is none to read.
int menu_page(const std::uint8_t* rdram, std::uint32_t limit = menu_object_limit_routing) {
    const std::optional<GuestRecord> menu = menu_object(rdram, limit);
    return menu ? menu->s16(0x7A) : -1;
}

// Copies the caller's registers for a routine that may change them: the
// copy's odd float registers are its own, in the caller's float mode.
void copy_registers(const tolvak_context* ctx, tolvak_context& copy) {
    copy = *ctx;
    // f_odd points into the context it belongs to. After the plain copy it would still point into
    // the caller's, and a routine writing odd float registers would change those.
    copy.f_odd = ctx->f_odd == &ctx->f1.u32l ? &copy.f1.u32l : &copy.f0.u32h;
}

// Runs a routine of the loaded module with the given register context.
void run_game_routine(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t address) {
    // The lookup takes a signed address, so 0x800285D4 is passed as the negative number with the
    // same bits.
    get_function(static_cast<std::int32_t>(address))(rdram, ctx);
}

// The item record of a player object: the word at +0x68.
std::optional<GuestRecord> item_of(std::uint8_t* rdram, const std::optional<GuestRecord>& object) {
    // Passing the optional through lets callers chain the two lookups and test only the last
    // result.
    if (!object) {
        return std::nullopt;
    }
    return GuestRecord::at(rdram, object->u32(0x68), item_record_size, item_record_alignment);
}

// Item ids in cycling order, per weapon category 1 to 6.
constexpr std::array<std::uint8_t, 4> handgun_weapons{4, 6, 8, 38};
constexpr std::array<std::uint8_t, 5> submachine_gun_weapons{9, 10, 11, 13, 14};
constexpr std::array<std::uint8_t, 6> rifle_weapons{15, 16, 17, 18, 22, 23};
constexpr std::array<std::uint8_t, 1> shotgun_weapons{20};
constexpr std::array<std::uint8_t, 6> explosive_weapons{24, 27, 28, 30, 31, 32};
constexpr std::array<std::uint8_t, 2> miscellaneous_weapons{1, 3};

// An unknown category gives an empty list, over which the cycling loop does not run, so the held
// weapon stays chosen.
std::span<const std::uint8_t> category_list(std::uint8_t category) {
    switch (category) {
    case 1: return handgun_weapons;
    case 2: return submachine_gun_weapons;
    case 3: return rifle_weapons;
    case 4: return shotgun_weapons;
    case 5: return explosive_weapons;
    case 6: return miscellaneous_weapons;
    default: return {};
    }
}

constexpr std::uint8_t shotgun = 20;
constexpr std::uint8_t first_scoped_rifle = 22;
bool is_scoped_rifle(std::uint8_t item) { return item == 22 || item == 23; }

// Bit n of the mask stands for item n. The range test comes first because shifting a 64-bit value
// by 64 or more is undefined.
bool owns(std::uint64_t mask, std::uint8_t item) { return item < 64 && (mask >> item & 1u) != 0; }

// Trace sample counters.
unsigned axis_samples = 0;
unsigned menu_action_lines = 0;
int layout_state = -1; // -1 not yet, 1 overridden, 0 native

// The last line traced by jorvo_trace_processed_input. The written flag lets the first sample
// through even when its values are all 0.
struct LatchTrace {
    bool written = false;
    std::array<int, 10> values{};
};
LatchTrace latch_trace;

void write_menu_transition(const std::uint8_t* rdram, tolvak_context* ctx) {
    const std::uint32_t mission = tolvak::read_u32(rdram, address::active_mission);
    // The const_cast only satisfies GuestRecord::at; the record is read and not written. Without a
    // readable mission record the trace prints 2 as player_mission.
    const std::optional<GuestRecord> record =
        GuestRecord::at(const_cast<std::uint8_t*>(rdram), mission, mission_record_size, mission_record_alignment);
    std::fprintf(stderr,
                 "JORVO_MENU_TRANSITION page=%d mode=%u style=0x%08X target=%u return=0x%08X mission_selection=%u "
                 "saved_mission=%u player_mission=%u\n",
                 menu_page(rdram), word_in(ctx->r4), word_in(ctx->r5), word_in(ctx->r6), word_in(ctx->r31),
                 tolvak::read_u8(rdram, address::mission_selection), tolvak::read_u32(rdram, address::saved_mission),
                 record ? record->u16(26) : 2u);
}

} // namespace
} // namespace jorvo::modern_input

using namespace jorvo::modern_input;
using jorvo::GuestRecord;
namespace address = jorvo::address;

extern "C" {

// Returns 1 when f0 holds the modern axis value and 0 when f0 was left alone. The two registers
// name the pair asked for: 0 and 1 give forward, 2 and 3 give strafe, other pairs are not
// answered. A centred stick is still an answer, with f0 set to 0.
std::uint32_t jorvo_override_modern_axis(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram == nullptr || demo_flag(rdram) != 0 || overlay_number(rdram) <= 1) {
        return 0;
    }
    const auto a = static_cast<unsigned long>(word_in(ctx->r5));
    const auto b = static_cast<unsigned long>(word_in(ctx->r6));
    // At most 32 lines are traced over the whole run, shared by the three kinds of line below. A
    // matched axis at rest uses none of them.
    const bool trace = level_trace() && axis_samples < 32;
    const int player = player_in(ctx->r4);
    if (player < 0) {
        if (trace) {
            ++axis_samples;
            std::fprintf(stderr, "JORVO_INPUT_AXIS player=%lu a=%lu b=%lu status=invalid_player\n",
                         static_cast<unsigned long>(word_in(ctx->r4)), a, b);
        }
        return 0;
    }
    const State state = modern_state(player);
    float value = 0.0f;
    if (a == 0 && b == 1) {
        value = state.forward;
    } else if (a == 2 && b == 3) {
        // The sign is turned over for this pair: a strafe of 0.5 is handed back as -0.5.
        value = -state.strafe;
    } else {
        if (trace && (state.forward != 0.0f || state.strafe != 0.0f)) {
            ++axis_samples;
            std::fprintf(stderr, "JORVO_INPUT_AXIS player=%lu a=%lu b=%lu forward=%.3f strafe=%.3f status=unmatched\n",
                         static_cast<unsigned long>(player), a, b, state.forward, state.strafe);
        }
        return 0;
    }
    ctx->f0.fl = value;
    if (trace && value != 0.0f) {
        ++axis_samples;
        std::fprintf(stderr, "JORVO_INPUT_AXIS player=%lu a=%lu b=%lu forward=%.3f strafe=%.3f value=%.3f\n",
                     static_cast<unsigned long>(player), a, b, state.forward, state.strafe, value);
    }
    return 1;
}

// Answers actions 27 and 28 from the forward axis. The threshold is strict, so 0.6 triggers 27 and
// -0.6 triggers 28, but 0.5 triggers neither. The return value is 1 even when the action is not
// pressed, since r2 then holds a valid 0.
std::uint32_t jorvo_override_modern_speed_action(std::uint8_t* rdram, tolvak_context* ctx) {
    const int player = player_in(ctx->r4);
    const std::uint32_t action = word_in(ctx->r5);
    if (player < 0 || (action != 27 && action != 28) || !gameplay_mapping_active(rdram)) {
        return 0;
    }
    const float forward = modern_state(player).forward;
    set_result(ctx, (action == 27 && forward > 0.5f) || (action == 28 && forward < -0.5f) ? 0x10000u : 0u);
    return 1;
}

// Runs once per served player between the begin and finish hooks of a tick. It marks the player in
// the owner mask, then writes yaw to its fixed address and the integrated pitch to the player
// object. r17, r18 and r19 hold the control record, the player object and the player index.
void jorvo_apply_modern_look(std::uint8_t* rdram, tolvak_context* ctx) {
    GlueState& g = glue();
    const GameServices& game = services();
    if (rdram == nullptr || demo_flag(rdram) != 0 || overlay_number(rdram) < 2) {
        // Outside a level the frame is reset to 0, the same value a restored save state gives it.
        g.last_gameplay_input_frame = 0;
        return;
    }
    const int player = player_in(ctx->r19);
    if (player < 0) {
        return;
    }
    const auto p = static_cast<std::size_t>(player);
    // 1. This tick serves the player.
    g.gameplay_input_owner.mask.fetch_or(static_cast<std::uint8_t>(1u << p));
    // The mask bit and the epoch are set before the records are checked, so a player with an
    // unreadable object still counts as served in this tick.
    g.gameplay_input_owner.epochs[p] = g.gameplay_input_owner.tick_epoch.load();

    const std::optional<GuestRecord> object = GuestRecord::at(rdram, word_in(ctx->r18), player_object_size);
    const std::optional<GuestRecord> control = GuestRecord::at(rdram, word_in(ctx->r17), control_record_size);
    if (!object || !control) {
        return;
    }
    PitchState& pitch = g.modern_pitch_states[p];

    // 2. Leaving a ladder.
    const std::uint8_t ladder = control->u8(385);
    const std::optional<GuestRecord> item = item_of(rdram, object);
    // Movement state 1 alone is not enough. Ladder values 2 and 3 qualify by themselves, while 1
    // also needs flag 0x0040 in the item record, so without a readable item it does not.
    if (object->s16(0x7C) == 1 &&
        (ladder == 2 || ladder == 3 || (ladder == 1 && item && (item->u16(12) & 0x0040) != 0))) {
        tolvakinput::clear_gyro_deltas(player);
        if (player == 0) {
            tolvakinput::clear_mouse_deltas();
        }
        // Makes the next look call take the pitch from the object again, rather than go on from
        // the value held before the ladder exit.
        pitch.active = false;
        game.ladder_exit_pose(rdram, ctx);
        return;
    }

    // 3. The published look.
    const State state = modern_state(player);
    const jorvo::look::Settings look = game.look_settings();
    float look_x = state.look_x;
    float look_y = state.look_y;
    tolvakinput::clear_gyro_deltas(player);

    // 4. The mouse, for player 0.
    if (player == 0 && !tolvakinput::game_input_disabled() && !game.radial_active(0) && !game.ui_capturing_mouse()) {
        float dx = 0.0f;
        float dy = 0.0f;
        tolvakinput::get_mouse_deltas(&dx, &dy);
        // Acceleration grows with the length of the movement and is capped at three times the
        // base. Deltas 3 and 4 have length 5, which gives (1 + 0.2) * 0.08 = 0.096; from length 50
        // on the scale stays at 0.24.
        const float scale =
            look.mouse_acceleration ? (1.0f + std::min(0.04f * std::hypot(dx, dy), 2.0f)) * mouse_scale : mouse_scale;
        look_x += dx * scale * (look.mouse_invert_x ? -1.0f : 1.0f);
        look_y -= dy * scale * (look.mouse_invert_y ? -1.0f : 1.0f);
    }

    // 5. Yaw, slowed by the zoom.
    const float zoom = control->f32(0x3C);
    // A zoom of 1 or less does not change the speed. With look_x 1 and zoom 4 the yaw is -(1 / 4)
    // * 40.96 = -10.24.
    const float yaw = -(zoom > 1.0f ? look_x / zoom : look_x) * look_scale;
    GuestRecord::at(rdram, address::look_yaw, 4)->set_f32(0, yaw);

    // 6. Pitch, integrated here instead of by the game.
    const std::uint64_t frame = modern_vi_frame.load();
    g.last_gameplay_input_frame = frame;
    const std::uint32_t actor = object->address();
    // The pitch is seeded from the object when there is none to continue: after a reset, after a
    // gap of more than 10 frames, or for another actor. The test for an earlier frame must come
    // before the subtraction, which is unsigned and would wrap.
    if (!pitch.active || frame < pitch.vi_frame || frame - pitch.vi_frame > pitch_stale_frames ||
        pitch.actor != actor) {
        pitch.pitch = std::clamp(object->f32(0x3C), -pitch_limit, pitch_limit);
    }
    // Pitch slows with zoom as yaw does: look_y 1 at zoom 2 lowers it by 20.48. Clamping the
    // stored value, not just the written one, means a push beyond the limit builds up no excess to
    // be undone on the way back.
    pitch.pitch =
        std::clamp(pitch.pitch - look_y * (zoom > 1.0f ? 1.0f / zoom : 1.0f) * look_scale, -pitch_limit, pitch_limit);
    pitch.actor = actor;
    pitch.vi_frame = frame;
    pitch.active = true;
    // Clears the four words at 0x2C, 0x30, 0x34 and 0x38 of the control record, so they add no
    // movement of the game's own to the pitch written below.
    for (std::uint32_t offset = 0x2C; offset < 0x3C; offset += 4) {
        control->set_u32(offset, 0);
    }
    object->set_f32(0x3C, pitch.pitch);
}

// Reads the held actions without consuming them, so the zoom goes on for as long as the button is
// down. With both directions or neither held, f0 keeps the game's value.
void jorvo_apply_modern_zoom(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram != nullptr && demo_flag(rdram) != 0) {
        return;
    }
    const int player = player_in(ctx->r19);
    if (player < 0) {
        return;
    }
    const std::uint8_t held = glue().held_modern_actions[static_cast<std::size_t>(player)].load();
    const bool zoom_in = (held & action_zoom_in) != 0;
    const bool zoom_out = (held & action_zoom_out) != 0;
    if (zoom_in != zoom_out) {
        ctx->f0.fl = zoom_in ? -1.0f : 1.0f;
    }
}

// Takes a pending press so that it acts once: the first call after the press returns 1, the next
// 0.
std::uint32_t jorvo_take_modern_action(std::uint8_t*, tolvak_context* ctx, std::uint32_t action) {
    const int player = player_in(ctx->r19);
    if (player < 0) {
        return 0;
    }
    auto& pending = glue().pending_modern_actions[static_cast<std::size_t>(player)];
    std::uint8_t expected = pending.load();
    // Another thread may add actions meanwhile. A failed exchange reloads expected, so the retry
    // clears only the asked bits from the newest value and other presses are not lost.
    while ((expected & action) != 0) {
        if (pending.compare_exchange_weak(expected, static_cast<std::uint8_t>(expected & ~action))) {
            return 1;
        }
    }
    return 0;
}

// Picks the next owned weapon of the requested category and writes it to the next-item byte of the
// item record. The switch itself is left to the game.
void jorvo_apply_weapon_category(std::uint8_t* rdram, tolvak_context* ctx) {
    const std::optional<GuestRecord> player_record = GuestRecord::at(rdram, word_in(ctx->r20), player_record_size);
    if (!player_record) {
        return;
    }
    const int player = player_in(player_record->u8(386));
    if (player < 0) {
        return;
    }
    // The exchange consumes the request before the checks below. A request that meets an
    // unsuitable weapon state is dropped, not kept for a later tick.
    const std::uint8_t category = glue().pending_weapon_categories[static_cast<std::size_t>(player)].exchange(0);
    if (category == 0) {
        return;
    }
    const std::optional<GuestRecord> weapon_state =
        GuestRecord::at(rdram, player_record->u32(0xA8), weapon_state_record_size, weapon_state_record_alignment);
    const std::optional<GuestRecord> item =
        GuestRecord::at(rdram, word_in(ctx->r17), item_record_size, item_record_alignment);
    if (!weapon_state || !item) {
        return;
    }
    const std::int16_t state = weapon_state->s16(0x7A);
    // A choice is written only in weapon states 0, 2, 4 and 8 and in those above 11. Others,
    // negative ones included, leave the item record alone.
    if (!(state == 0 || state == 2 || state == 4 || state == 8 || state > 11)) {
        return;
    }
    const std::uint64_t mask = services().weapon_mask(player);
    const std::uint8_t held = item->u8(14);
    std::uint8_t choice = held;
    if (category == 4) {
        choice = owns(mask, shotgun) ? shotgun : held;
    } else {
        const std::span<const std::uint8_t> list = category_list(category);
        // The list is searched for the family of the held item, so an item that is not listed
        // itself can still have a place in the cycle.
        const std::uint8_t base = weapon_family(held);
        const auto found = std::find(list.begin(), list.end(), base);
        const std::size_t n = list.size();
        // Cycling starts behind the current weapon, or at the front when it is not in this
        // category. With base 9 in category 2 the order is 10, 11, 13, 14 and then 9 again.
        const std::size_t start = found != list.end() ? static_cast<std::size_t>(found - list.begin()) + 1 : 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t candidate = list[(start + k) % n];
            if (owns(mask, candidate)) {
                choice = candidate;
                break;
            }
        }
    }
    // If nothing in the category is owned, this names the held item itself, so no other weapon is
    // asked for.
    item->set_u8(15, choice);
}

// Keeps a scope wish per player: latched says that the player has made a choice, desired what it
// was. The intents keep it per rifle, index 0 for item 22 and 1 for item 23, as 0 for none, 1 for
// down and 2 for up. They outlast a weapon change only with remember_weapon_modes on.
void jorvo_apply_sniper_scope_toggle(std::uint8_t* rdram, tolvak_context* ctx) {
    const int player = player_in(ctx->r19);
    if (player < 0) {
        return;
    }
    GlueState& g = glue();
    const GameServices& game = services();
    const bool remember = game.qol_settings().remember_weapon_modes == 1;
    const std::optional<GuestRecord> item = item_of(rdram, GuestRecord::at(rdram, word_in(ctx->r18), 0x6C));
    // 0 stands for no readable item. It is not a scoped rifle, so such a player takes the same
    // path as one holding another weapon.
    const std::uint8_t held = item ? item->u8(14) : 0;
    const bool rifle = is_scoped_rifle(held);
    ScopeIntent& record = g.sniper_scope_intents[static_cast<std::size_t>(player)];

    // 2. A new inventory forgets everything.
    const std::uint64_t inventory = game.inventory_epoch();
    // A save state restore relies on this test: records it stamps with the present inventory epoch
    // are kept.
    if (record.epoch != inventory) {
        record = ScopeIntent{};
        record.epoch = inventory;
    }
    // Leaves the intents alone, which is how a remembered choice survives while another weapon is
    // held.
    const auto drop_latch = [&] {
        record.item = held;
        record.latched = false;
        record.desired = false;
    };
    // 3. Remember the choice of the rifle put away.
    if (remember) {
        // record.item still names the weapon of the previous call, so this stores the choice
        // before the record moves on to the new one. While the same rifle stays in hand it only
        // stores the same value again.
        if (is_scoped_rifle(record.item) && record.latched) {
            record.intents[record.item - first_scoped_rifle] = static_cast<std::uint8_t>(record.desired ? 2 : 1);
        }
        if (!rifle) {
            drop_latch();
            return;
        }
    } else {
        // With remembering off, the intents are wiped on each call, so choices stored earlier do
        // not come back when the setting is turned on later.
        record.intents = {};
    }
    // 4. The rifle in hand.
    if (!rifle) {
        drop_latch();
        return;
    }
    if (held != record.item || (remember && !is_scoped_rifle(record.item))) {
        record.item = held;
        const std::uint8_t intent = record.intents[held - first_scoped_rifle];
        // A latch carries over between the rifles. Going from a latched 22 to a 23 with intent 0
        // leaves latched set and desired false, so step 6 lowers the scope of the new rifle.
        record.latched = record.latched || intent != 0;
        record.desired = intent == 2;
    }
    // 5. A press of the cycle-mode action toggles the wish.
    const std::uint16_t before = item->u16(12);
    auto& pending = g.pending_modern_actions[static_cast<std::size_t>(player)];
    std::uint8_t expected = pending.load();
    while ((expected & action_cycle_mode) != 0 &&
           !pending.compare_exchange_weak(expected, static_cast<std::uint8_t>(expected & ~action_cycle_mode))) {
    }
    // A successful exchange leaves expected as it was before the bit was cleared, so the bit is
    // still seen here. If the loop ended because no press was pending, the bit is 0.
    const bool press = (expected & action_cycle_mode) != 0;
    const bool held_up = (tolvak::read_u8(rdram, address::scope_hold + address::player_settings_stride *
                                                                           static_cast<std::uint32_t>(player)) &
                          0x04) != 0;
    // Changes bit 0 of the flags and keeps the others: 0x0041 with up false becomes 0x0040. It
    // starts from the value read before, so calling it again does not add up.
    const auto write_scope = [&](bool up) {
        item->set_u16(12, static_cast<std::uint16_t>(up ? before | 0x0001 : before & ~0x0001));
    };
    const auto trace = [&] {
        std::fprintf(stderr, "JORVO_SCOPE action=y_toggle player=%lu item=%u before=0x%04X after=0x%04X latched=%u\n",
                     static_cast<unsigned long>(player), held, before, item->u16(12), record.latched ? 1u : 0u);
    };
    if (press) {
        // The first press has no wish to flip, so it takes the opposite of what the game shows: a
        // raised scope gives desired false. Later presses flip the wish itself.
        record.desired = record.latched ? !record.desired : (before & 0x0001) == 0;
        record.latched = true;
        if (!remember) {
            // The hold setting wins over the wish: the scope stays up even when this press asked
            // for down, while desired still records the press.
            write_scope(held_up || record.desired);
            trace();
            return;
        }
        record.intents[held - first_scoped_rifle] = static_cast<std::uint8_t>(record.desired ? 2 : 1);
    }
    // 6. The game's scope follows the wish.
    if (held_up) {
        write_scope(true);
    } else if (record.latched) {
        // With no hold and no latch, neither branch runs and the game's own scope flag stands.
        write_scope(record.desired);
    }
    if (press) {
        // Traced after the write, so that the line shows the flags as they end up.
        trace();
    }
}

// Sets f20 to 0 only for item 22 or 23 with the scope flag set, the same bit that the toggle hook
// writes. Otherwise the game's sway value stays in the register.
void jorvo_filter_sniper_idle_sway(std::uint8_t* rdram, tolvak_context* ctx) {
    const std::optional<GuestRecord> item =
        GuestRecord::at(rdram, word_in(ctx->r17), item_record_size, item_record_alignment);
    if (item && is_scoped_rifle(item->u8(14)) && (item->u16(12) & 0x0001) != 0) {
        ctx->f20.fl = 0.0f;
    }
}

// Puts layout 4 in r30 while gameplay mapping is active and leaves the register alone otherwise.
// Only changes are traced, and the return to the native layout only if an override came before it.
void jorvo_apply_gameplay_input_layout(std::uint8_t* rdram, tolvak_context* ctx) {
    constexpr std::uint32_t modern_layout = 4;
    if (gameplay_mapping_active(rdram)) {
        ctx->r30 = modern_layout;
        if (layout_state != 1) {
            std::fputs("JORVO_INPUT_LAYOUT state=local_override layout=4\n", stderr);
        }
        layout_state = 1;
    } else {
        if (layout_state == 1) {
            std::fprintf(stderr, "JORVO_INPUT_LAYOUT state=native_restored layout=%lu\n",
                         static_cast<unsigned long>(word_in(ctx->r30)));
        }
        layout_state = 0;
    }
}

void jorvo_begin_gameplay_input_tick(std::uint8_t* rdram, tolvak_context*) {
    const GameServices& game = services();
    GameplayInputOwner& owner = glue().gameplay_input_owner;
    game.sync_auto_aim(rdram);
    game.begin_impact_tick();
    // Empties the mask so that it collects just the players served in this tick. The look hook
    // copies tick_epoch to each of them, so the epoch has to be set before that hook runs.
    owner.mask = 0;
    owner.tick_epoch = game.lifecycle_epoch();
    game.sprint_begin_tick();
    game.health_begin_tick(rdram);
}

void jorvo_finish_gameplay_input_tick(std::uint8_t* rdram, tolvak_context* ctx) {
    const GameServices& game = services();
    GameplayInputOwner& owner = glue().gameplay_input_owner;
    const std::uint8_t mask = owner.mask.load();
    for (std::size_t p = 0; p < player_count; ++p) {
        // Players without a mask bit lose their epoch, so a player whom the look hook skipped does
        // not keep the one from an earlier tick.
        owner.epochs[p] = (mask >> p & 1u) != 0 ? owner.tick_epoch.load() : 0;
    }
    const PauseMenuContext pause = pause_menu_context(rdram);
    const bool mapping = gameplay_mapping_active(rdram);
    std::uint32_t phase = 4;
    if (rdram != nullptr && overlay_number(rdram) > 1) {
        // An open menu is tested before the mapping, so phase 2 wins over 1; 5 is a level with
        // neither. Phase 4 remains for overlays 0 and 1 and for missing game memory.
        phase = pause.menu_open ? 2 : (mapping ? 1 : 5);
    }
    game.set_audio_phase(phase);
    game.profile_world_context(mapping);
    const bool live = pause.in_level && !pause.menu_open;
    game.health_finish_tick(rdram, live);
    game.objectives_publish(rdram, ctx, live);
    game.vision_battery_publish(rdram, live);
}

void jorvo_begin_menu_transition(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram == nullptr) {
        return;
    }
    write_menu_transition(rdram, ctx);
    // Only this exact mix of mode, style and target arms the fast-forward, and only in a level.
    // The finish hook acts on the flag once the transition has been set up.
    if (in_level(rdram) && word_in(ctx->r4) == 1 && word_in(ctx->r5) == 0x66FFFF00u && word_in(ctx->r6) == 13) {
        instant_pause_opening = true;
    }
}

void jorvo_trace_menu_transition(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram != nullptr) {
        write_menu_transition(rdram, ctx);
    }
}

// Walks the pause menu through its pages in one call: from page 20 one step, on 21 the opening
// routine, on 13 the movie. The page is read again after each routine, so a menu that goes
// elsewhere is left where it is.
void jorvo_finish_menu_transition(std::uint8_t* rdram, tolvak_context* ctx) {
    if (!instant_pause_opening) {
        return;
    }
    // Lowered before the page checks and the routines, so a transition that does not fit uses the
    // flag up and a nested call of this hook returns at once.
    instant_pause_opening = false;
    const std::optional<GuestRecord> menu = menu_object(rdram, menu_object_limit_contexts);
    const std::optional<GuestRecord> manager = menu_manager(rdram);
    if (!menu || !manager || menu->s16(0x7A) != 20) {
        return;
    }
    tolvak_context copy;
    // The routines run on a copy, shared by all three, so the registers of the interrupted game
    // code stay as they were.
    copy_registers(ctx, copy);
    manager->set_u8(0x30, 0);
    run_game_routine(rdram, &copy, pause_page_step);
    if (menu->s16(0x7A) == 21) {
        manager->set_u8(0x30, 0xFF);
        run_game_routine(rdram, &copy, pause_page_open);
    }
    if (menu->s16(0x7A) == 13) {
        // Raised just around the movie routine, so that jorvo_complete_instant_pause_movie answers
        // 4 within this run; other movie calls then keep the game's own result.
        complete_pause_movie = true;
        run_game_routine(rdram, &copy, pause_movie);
        complete_pause_movie = false;
        std::fprintf(stderr, "JORVO_PAUSE_TRANSITION state=fast_forwarded page=%d mode=%u\n", menu->s16(0x7A),
                     manager->u16(0x14));
    }
}

void jorvo_complete_instant_pause_movie(std::uint8_t*, tolvak_context* ctx) {
    if (complete_pause_movie) {
        set_result(ctx, 4);
    }
}

// Serves page 14 of a requested close, with the status given by the caller. The request stays set,
// because the finish hook still needs it on page 15.
void jorvo_complete_instant_pause_close_status(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t status) {
    if (glue().instant_pause_closing_requested && in_level(rdram) && menu_page(rdram) == 14) {
        set_result(ctx, status);
    }
}

void jorvo_finish_instant_pause_close(std::uint8_t* rdram, tolvak_context* ctx) {
    GlueState& g = glue();
    if (!g.instant_pause_closing_requested || !in_level(rdram) || menu_page(rdram) != 15) {
        return;
    }
    tolvak_context copy;
    copy_registers(ctx, copy);
    run_game_routine(rdram, &copy, pause_page_cleanup);
    // The request ends only once the cleanup of page 15 has run. On other pages the hook returns
    // early and the request waits.
    g.instant_pause_closing_requested = false;
    std::fputs("JORVO_PAUSE_TRANSITION state=close_fast_forwarded\n", stderr);
}

// Answers menu actions 37 and 38 from the scroll inputs. The result goes to r2, and the return
// value tells whether that answer counts.
int jorvo_override_menu_scroll(std::uint8_t* rdram, tolvak_context* ctx) {
    const std::uint32_t action = word_in(ctx->r4);
    if ((action != 37 && action != 38) || rdram == nullptr || menu_page(rdram) < 0) {
        return 0;
    }
    set_result(ctx, 0);
    if (tolvakinput::game_input_disabled() || tolvakinput::all_input_disabled()) {
        // With input disabled the answer is a firm 0: returning 1 here reports r2 as set.
        return 1;
    }
    const GameInput input = action == 37 ? GameInput::SCROLL_UP : GameInput::SCROLL_DOWN;
    const bool any_player = tolvak::read_u8(rdram, address::menu_any_player) != 0;
    const int owner = tolvak::read_u8(rdram, address::menu_owner);
    for (int player = 0; player < player_count; ++player) {
        // Either all players may scroll the menu or only its owner. With owner 2 and the
        // any-player byte 0, a scroll by player 0 is ignored.
        if ((any_player || player == owner) && modern_input_active(player, input)) {
            set_result(ctx, 1);
        }
    }
    // When nobody scrolls this returns 0, unlike the disabled case above, although r2 has already
    // been set to 0.
    return ctx->r2 == 1 ? 1 : 0;
}

void jorvo_begin_ui_aspect(std::uint8_t* rdram, tolvak_context* ctx) {
    const int page = rdram != nullptr ? menu_page(rdram) : -1;
    const bool menu = rdram != nullptr && menu_object(rdram, menu_object_limit_routing) && page >= 0;
    // The menu and widescreen flags exclude each other: a level counts as widescreen only while no
    // menu page can be read.
    const bool widescreen = rdram != nullptr && !menu && in_level(rdram);
    const bool expand = kavrun::renderer::get_graphics_config().hr_option == kavrun::renderer::HUDRatioMode::Expand;
    services().ui_begin(rdram, word_in(ctx->r4), widescreen, menu, expand);
}

void jorvo_match_portal_aspect(std::uint8_t*, tolvak_context* ctx) {
    const float scale = kavrun::get_aspect_ratio_scale();
    // Guards the division: a scale of 0 or less leaves f2 alone. With scale 1.5 an f2 of 3 becomes
    // 2.
    if (scale > 0.0f) {
        ctx->f2.fl /= scale;
    }
}

void jorvo_trace_processed_input(std::uint8_t* rdram, tolvak_context*) {
    if (!level_trace() || rdram == nullptr) {
        return;
    }
    // The stick bytes and halfwords are stored unsigned, so they are cast to signed types first: a
    // raw 0xF0 is traced as -16.
    const std::array<int, 10> values{overlay_number(rdram),
                                     demo_flag(rdram),
                                     menu_page(rdram),
                                     tolvak::read_u16(rdram, address::raw_pad),
                                     static_cast<std::int8_t>(tolvak::read_u8(rdram, address::raw_pad + 2)),
                                     static_cast<std::int8_t>(tolvak::read_u8(rdram, address::raw_pad + 3)),
                                     tolvak::read_u16(rdram, address::game_buttons),
                                     tolvak::read_u16(rdram, address::game_buttons + 2),
                                     static_cast<std::int16_t>(tolvak::read_u16(rdram, address::game_stick)),
                                     static_cast<std::int16_t>(tolvak::read_u16(rdram, address::game_stick + 2))};
    // The hook writes a line only when one of the ten values differs from the last line written,
    // so steady input stays silent.
    if (latch_trace.written && latch_trace.values == values) {
        return;
    }
    latch_trace = LatchTrace{true, values};
    std::fprintf(stderr,
                 "JORVO_INPUT_LATCH overlay=%d demo_mode=%u menu_page=%d raw=0x%04X raw_x=%d raw_y=%d current=0x%04X "
                 "pressed=0x%04X x=%d y=%d\n",
                 values[0], static_cast<unsigned>(values[1]), values[2], static_cast<unsigned>(values[3]), values[4],
                 values[5], static_cast<unsigned>(values[6]), static_cast<unsigned>(values[7]), values[8], values[9]);
}

// Traces up to 512 menu actions, skipping calls with neither a pressed button nor a result. When
// any player may use the menu, the settings of player 0 are shown.
void jorvo_trace_menu_action(std::uint8_t* rdram, tolvak_context* ctx) {
    const std::uint32_t action = word_in(ctx->r17);
    if (!level_trace() || rdram == nullptr || menu_action_lines >= 512 || action > 77) {
        return;
    }
    const std::uint16_t pressed_buttons = tolvak::read_u16(rdram, address::game_buttons + 2);
    const std::uint32_t result = word_in(ctx->r2);
    if (pressed_buttons == 0 && result == 0) {
        return;
    }
    const std::uint32_t player =
        tolvak::read_u8(rdram, address::menu_any_player) != 0 ? 0 : tolvak::read_u8(rdram, address::menu_owner);
    // Each action has two bytes in the player's settings block: action 5 of player 1 lies at one
    // stride plus 10 from the start.
    const std::uint32_t entry = address::player_settings + address::player_settings_stride * player + 2 * action;
    ++menu_action_lines;
    std::fprintf(stderr,
                 "JORVO_MENU_ACTION action=0x%02X player=%u layout=%u entry=0x%02X%02X current=0x%04X pressed=0x%04X "
                 "result=0x%08X\n",
                 action, player,
                 tolvak::read_u8(rdram, address::control_layout + address::player_settings_stride * player),
                 tolvak::read_u8(rdram, entry), tolvak::read_u8(rdram, entry + 1),
                 tolvak::read_u16(rdram, address::game_buttons), pressed_buttons, result);
}

// Brings the active mission back after a demo. The first visit to overlay 1 without a demo
// remembers it, a demo marks it for restoring, and the next visit to overlay 1 without a demo
// writes it back.
void jorvo_track_attract_session(std::uint8_t* rdram, tolvak_context*) {
    if (rdram == nullptr) {
        return;
    }
    AttractTracker& tracker = glue().attract_session;
    const std::int16_t overlay = overlay_number(rdram);
    const bool demo = demo_flag(rdram) != 0;
    if (overlay != tracker.last_overlay) {
        tracker.last_overlay = overlay;
        // A changed overlay allows a new reading, so each return to overlay 1 without a pending
        // restore remembers the mission afresh.
        tracker.frontend_seen = false;
    }
    if (demo) {
        // Without a remembered mission there is nothing to put back, and a later restore would
        // write a value that was never read.
        if (tracker.remembered) {
            tracker.restore_pending = true;
        }
        return;
    }
    if (overlay != 1) {
        return;
    }
    // The restore comes before the remembering. In the other order the mission left behind by the
    // demo would overwrite the one to be put back.
    if (tracker.restore_pending) {
        tolvak::write_u32(rdram, address::active_mission, tracker.mission);
        tracker.restore_pending = false;
        tracker.frontend_seen = true;
        std::fprintf(stderr, "JORVO_ATTRACT_SESSION state=frontend_restored active_mission=0x%08X\n", tracker.mission);
    } else if (!tracker.frontend_seen) {
        tracker.mission = tolvak::read_u32(rdram, address::active_mission);
        tracker.remembered = true;
        tracker.frontend_seen = true;
    }
}

std::uint32_t jorvo_take_surface_report_request(void) {
    // Reading and clearing in one step means that one request is reported to one caller only.
    return glue().surface_report_requested.exchange(false) ? 1u : 0u;
}

void jorvo_report_grapple_aim(std::uint8_t*, tolvak_context*, std::uint32_t, bool, const float*, const float*,
                              const float*) {}

void jorvo_runtime_complete_level_for_smoke(std::uint8_t*, tolvak_context*) {}
void jorvo_runtime_teleport_for_smoke(std::uint8_t*, tolvak_context*) {}

} // extern "C"
