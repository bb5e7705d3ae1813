// Hold to Sprint: the player's on-foot displacement grows to 1.75 times
// while Sprint, or Action under the interaction rules, is held with forward
// movement; the game's interactions and reloads keep their priority.
#include <array>
#include <bit>
#include <cmath>
#include <optional>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::sprint {

namespace {

constexpr int player_count = 4;
// The multiplier moves between 1.0 and this value in steps of ramp_step; four steps cover the
// range: 1.1875, 1.375, 1.5625, 1.75.
constexpr float top_speed = 1.75f;
constexpr float ramp_step = 0.1875f;
constexpr std::uint32_t slowing_after = 3;
// Limit on each axis of the displacement before it is multiplied. A larger step is passed through
// unscaled, so a scaled axis never exceeds 0.35 * 1.75 = 0.6125.
constexpr float largest_step = 0.35f;

constexpr std::uint64_t action_bit = 1;
constexpr std::uint64_t forward_bit = 2;
constexpr std::uint64_t sprint_bit = 4;

// The players' requests: bits 0-2 Action, forward, Sprint; the lifecycle
// epoch above.
std::array<std::uint64_t, player_count> requests{};
// Counted by begin_tick. Records use 0 for "no tick yet", which is why the code below treats tick
// 0 apart.
std::uint64_t tick = 0;

// What observe_interaction last saw for a player while Action was held. The verdict turns true
// when r22 was zero and stays so until the record restarts; may_sprint then refuses Action as a
// sprint button.
struct Interaction {
    std::uint32_t actor = 0;
    std::uint64_t epoch = 0;
    std::uint64_t tick = 0;
    bool verdict = false;
};
std::array<Interaction, player_count> interactions{};

// A player's run of sprinting updates. Actor, body, hand and epoch identify it, and a change in
// one of them starts a new run. `ramp` counts the ticks in a row without the running bit, up to
// slowing_after.
struct Contact {
    std::uint32_t actor = 0;
    std::uint32_t body = 0;
    std::uint32_t hand = 0;
    std::uint64_t epoch = 0;
    std::uint64_t tick = 0;
    std::uint32_t ramp = 0;
    float multiplier = 1.0f;
};
std::array<Contact, player_count> contacts{};

float as_float(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t as_bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// The player behind the actor in s-register `actor`: its index, 4 when the
// records do not check out; the actor and body pointers as the game holds
// them, and their records.
struct Player {
    int index = player_count;
    std::uint32_t actor = 0;
    std::uint32_t body = 0;
    std::optional<GuestRecord> actor_record;
    std::optional<GuestRecord> body_record;
};
// Each pointer is checked before the record behind it is read. A failed check gives the default
// Player, whose index of 4 callers must test before they index an array or dereference the
// optional records.
Player player_of(std::uint8_t* rdram, std::uint32_t actor) {
    const std::optional<GuestRecord> actor_record = GuestRecord::within(rdram, actor, 0x7FFF80);
    if (!actor_record || actor_record->u16(0x78) != 2 || tolvak::read_u32(rdram, address::multiplayer) != 0) {
        return {};
    }
    const std::uint32_t body = actor_record->u32(0x6C);
    const std::optional<GuestRecord> body_record = GuestRecord::within(rdram, body, 0x7FFE7C);
    if (!body_record) {
        return {};
    }
    // The index comes from guest memory and selects entries of four-element arrays, so 4 and above
    // are refused.
    const int index = body_record->u8(0x182);
    if (index >= player_count) {
        return {};
    }
    return {index, actor, body, actor_record, body_record};
}

std::uint8_t interaction_flags(const std::uint8_t* rdram, int player) {
    return tolvak::read_u8(rdram, address::player_settings + address::player_settings_stride * player + 0x3A);
}

// A request carries the epoch it was published in; one left from another lifecycle no longer
// counts as held input.
bool current(std::uint64_t request) { return request >> 3 == qol::lifecycle_epoch(); }

// Whether every condition of a sprinting step holds.
bool may_sprint(std::uint8_t* rdram, const Player& p, std::uint32_t x, std::uint32_t z) {
    const std::uint64_t request = requests[p.index];
    if (!current(request)) {
        return false;
    }
    const std::uint8_t flags = interaction_flags(rdram, p.index);
    // With Action held, flag 0x4 must be set and 0x10 clear, and the interaction must have been
    // observed without a verdict. Without Action, neither flag may be set.
    if ((request & action_bit) != 0) {
        const Interaction& i = interactions[p.index];
        // The observation must come from exactly the preceding tick. One already made in this tick
        // fails, so within a tick apply has to run before observe_interaction. The test for 0
        // keeps an observation made before the first begin_tick from passing as the preceding one
        // at tick 1.
        if ((flags & 0x14) != 0x4 || i.actor != p.actor || i.epoch != qol::lifecycle_epoch() || i.tick == 0 ||
            i.tick != tick - 1 || i.verdict) {
            return false;
        }
    } else if ((flags & 0x14) != 0) {
        return false;
    }
    // Forward is required together with Action or Sprint: request bits 3 (Action and forward) and
    // 6 (Sprint and forward) pass, while 2 (forward alone) and 5 (no forward) do not.
    if ((request & (action_bit | sprint_bit)) == 0 || (request & forward_bit) == 0) {
        return false;
    }
    const std::uint32_t settings = address::player_settings + address::player_settings_stride * p.index;
    const GuestRecord& actor = *p.actor_record;
    // The overlay number is compared as signed, so 0xFFFF counts as -1 and is refused along with 0
    // and 1.
    if ((tolvak::read_u8(rdram, settings + 0x24) & 0x10) != 0 || actor.u16(0x7A) != 1 || actor.u16(0x7C) != 0 ||
        tolvak::read_u8(rdram, address::demo_flag) != 0 ||
        static_cast<std::int16_t>(tolvak::read_u16(rdram, address::overlay_number)) <= 1 ||
        tolvak::read_u32(rdram, address::menu_object) != 0 || grapple::active(p.index)) {
        return false;
    }
    const std::optional<GuestRecord> hand = GuestRecord::within(rdram, actor.u32(0x68), 0x7FFFF0);
    const std::optional<GuestRecord> state = GuestRecord::within(rdram, p.body_record->u32(0xA8), 0x7FFF80);
    if (!hand || !state) {
        return false;
    }
    const float health = actor.f32(0x74);
    // Written as a negated comparison next to isfinite, so that NaN, infinity, zero and negative
    // health are all refused. The mask 0x245 leaves out bit 0x8, which apply reads as the running
    // bit.
    if (!std::isfinite(health) || !(health > 0.0f) || state->u16(0x7A) != 0 || (hand->u16(0x0C) & 0x245) != 0) {
        return false;
    }
    const float dx = as_float(x);
    const float dz = as_float(z);
    return std::isfinite(dx) && std::isfinite(dz) && std::fabs(dx) <= largest_step && std::fabs(dz) <= largest_step;
}

// Moves the multiplier by one tick. Running raises it at once, while slowing waits: from 1.75 two
// ticks without running keep 1.75, the third gives 1.5625 and the sixth reaches 1.0. A single
// running tick clears the count.
void ramp(Contact& contact, bool running) {
    if (running) {
        contact.ramp = 0;
        contact.multiplier = std::fmin(contact.multiplier + ramp_step, top_speed);
        return;
    }
    // The count stops at slowing_after, so every further slow tick lowers the multiplier again.
    if (contact.ramp < slowing_after) {
        contact.ramp += 1;
    }
    if (contact.ramp >= slowing_after) {
        contact.multiplier = std::fmax(contact.multiplier - ramp_step, 1.0f);
    }
}

} // namespace

// Publishing happens when the object goes out of scope, with whatever its fields hold by then. The
// whole request is replaced, so a released button clears its bit: Sprint and forward in epoch 5
// give 5 << 3 | 4 | 2 = 46. A player outside 0-3 publishes nothing.
InputPublication::~InputPublication() {
    if (player >= 0 && player < player_count) {
        requests[static_cast<std::size_t>(player)] = qol::lifecycle_epoch() << 3 | std::uint64_t{sprint != 0} << 2 |
                                                     std::uint64_t{forward != 0} << 1 | std::uint64_t{action != 0};
    }
}

// Must advance once per tick: the records below accept only the same or the next tick as a
// continuation, and a skipped number restarts them.
void begin_tick() { tick += 1; }

namespace {

void observe_interaction(std::uint8_t* rdram, tolvak_context* ctx) {
    if (ctx == nullptr) {
        return;
    }
    const Player p = player_of(rdram, static_cast<std::uint32_t>(ctx->r19));
    if (p.index == player_count) {
        return;
    }
    Interaction& interaction = interactions[static_cast<std::size_t>(p.index)];
    const std::uint64_t request = requests[static_cast<std::size_t>(p.index)];
    const std::uint8_t flags = interaction_flags(rdram, p.index);
    // When the option is off, the request is stale, Action is released or flag 0x4 is clear, the
    // record is dropped, and its verdict with it.
    if (qol::settings().sprint == 0 || !current(request) || (request & action_bit) == 0 || (flags & 0x4) == 0) {
        interaction = {};
        return;
    }
    const std::uint64_t epoch = qol::lifecycle_epoch();
    // Further calls in the same tick continue the record. The next tick does so only while flag
    // 0x10 is clear; otherwise a new interaction begins with no verdict.
    const bool continues = interaction.actor == p.actor && interaction.epoch == epoch &&
                           (interaction.tick == tick || (interaction.tick + 1 == tick && (flags & 0x10) == 0));
    if (!continues) {
        interaction = {p.actor, epoch, 0, false};
    }
    interaction.tick = tick;
    interaction.verdict = interaction.verdict || static_cast<std::uint32_t>(ctx->r22) == 0;
}

// Reads the actor from r18 and the x and z displacement from r21 and r22 as float bits, then
// writes the scaled values back to the same registers. On each early return the registers keep the
// game's own displacement.
void apply(std::uint8_t* rdram, tolvak_context* ctx) {
    if (qol::settings().sprint == 0) {
        contacts.fill(Contact{});
        return;
    }
    if (ctx == nullptr) {
        return;
    }
    const Player p = player_of(rdram, static_cast<std::uint32_t>(ctx->r18));
    if (p.index == player_count) {
        return;
    }
    Contact& contact = contacts[static_cast<std::size_t>(p.index)];
    const auto x = static_cast<std::uint32_t>(ctx->r21);
    const auto z = static_cast<std::uint32_t>(ctx->r22);
    // A refused step forgets the run, so the next permitted one starts afresh instead of resuming
    // an old multiplier.
    if (!may_sprint(rdram, p, x, z)) {
        contact = {};
        return;
    }
    const std::uint32_t hand = p.actor_record->u32(0x68);
    const std::optional<GuestRecord> hand_record = GuestRecord::within(rdram, hand, 0x7FFFF0);
    const bool running = hand_record && (hand_record->u16(0x0C) & 0x8) != 0;
    const std::uint64_t epoch = qol::lifecycle_epoch();
    const bool same =
        contact.actor == p.actor && contact.body == p.body && contact.hand == hand && contact.epoch == epoch;
    if (same && contact.tick == tick) {
        // Another movement update in the same tick: the same multiplier.
    } else if (same && contact.tick + 1 == tick) {
        // One ramp step per tick, however many movement updates the tick has.
        contact.tick = tick;
        ramp(contact, running);
    } else {
        // A new run starts at full speed if the running bit is already set, else at 1.0. At tick 0
        // the ramp is left alone, since no tick has begun.
        contact = {p.actor, p.body, hand, epoch, 0, 0, running ? top_speed : 1.0f};
        if (tick != 0) {
            contact.tick = tick;
            ramp(contact, running);
        }
    }
    // Both axes take the same factor, which keeps the direction: 0.2 at full speed becomes 0.35.
    ctx->r21 = tolvak::sign_extend(as_bits(as_float(x) * contact.multiplier));
    ctx->r22 = tolvak::sign_extend(as_bits(as_float(z) * contact.multiplier));
}

} // namespace

} // namespace jorvo::sprint

extern "C" {

void jorvo_sprint_observe_interaction(std::uint8_t* rdram, tolvak_context* ctx) {
    jorvo::sprint::observe_interaction(rdram, ctx);
}

void jorvo_sprint_apply(std::uint8_t* rdram, tolvak_context* ctx) { jorvo::sprint::apply(rdram, ctx); }

} // extern "C"
