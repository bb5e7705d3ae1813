// The input owner of a save state: the look-pitch integrators, the scope
// intents, the attract tracker, the instant-pause flags and the radial menu.
#include <cmath>
#include <stdexcept>

#include "glue_state.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/state/codec.hpp"
#include "tolvakinput/input_state.hpp"

namespace jorvo::state {
namespace {

using namespace jorvo::modern_input;

// prepare_input takes versions 1 and 2, while capture_input writes only this one. They differ in
// the two intent bytes per player, which version 1 lacks; another change of layout needs a new
// number and its own branch in read_payload.
constexpr std::uint32_t written_version = 2;
// The radial menu's part; a larger one could never be restored.
constexpr std::size_t max_radial_size = 256;
constexpr std::uint8_t max_item = 58;
constexpr std::uint8_t max_intent = 2;
// Actors are KSEG0 RDRAM pointers with room for the object the look hook
// reads.
constexpr std::uint32_t actor_size = 0x84;

// The epoch of a ScopeIntent is not kept, only whether it matched the inventory epoch at capture.
// commit_saved turns that flag back into the epoch in force at restore.
struct SavedScope {
    bool current = false;
    std::uint8_t item = 0;
    bool latched = false;
    bool desired = false;
    std::array<std::uint8_t, 2> intents{};
};

// Holds the parsed payload apart from the radial part, which has its own prepared owner. Nothing
// live changes until commit_saved copies it over.
struct Saved {
    AttractTracker attract;
    std::array<PitchState, player_count> pitch{};
    std::array<SavedScope, player_count> scope{};
    bool instant_pause_opening = false;
    bool complete_pause_movie = false;
    bool instant_pause_closing_requested = false;
};

// The maximum is inclusive: with max_item, 58 passes and 59 throws.
std::uint8_t checked(std::uint8_t value, std::uint8_t max, const char* message) {
    if (value > max) {
        throw std::runtime_error(message);
    }
    return value;
}

// Reads in exactly the order capture_input writes. The fields carry no tags, so one moved or added
// there must be moved or added here too.
Saved read_payload(Reader& reader, std::uint32_t version) {
    Saved saved;
    saved.attract.mission = reader.u32();
    saved.attract.remembered = reader.scalar<bool>();
    saved.attract.restore_pending = reader.scalar<bool>();
    saved.attract.frontend_seen = reader.scalar<bool>();
    for (PitchState& pitch : saved.pitch) {
        pitch.actor = reader.u32();
        pitch.vi_frame = reader.u64();
        pitch.pitch = reader.scalar<float>();
        pitch.active = reader.scalar<bool>();
        // Actor 0 means no actor and skips the address test. A NaN has to be stopped here, because
        // the std::clamp of the look hook would hand it on from tick to tick.
        if (!std::isfinite(pitch.pitch) || (pitch.actor != 0 && !GuestRecord::kseg0_fits(pitch.actor, actor_size, 1))) {
            throw std::runtime_error("Invalid saved camera input state");
        }
    }
    for (SavedScope& scope : saved.scope) {
        scope.current = reader.scalar<bool>();
        scope.item = checked(reader.scalar<std::uint8_t>(), max_item, "Invalid saved scope item");
        scope.latched = reader.scalar<bool>();
        scope.desired = reader.scalar<bool>();
        if (version == 2) {
            for (std::uint8_t& intent : scope.intents) {
                intent = checked(reader.scalar<std::uint8_t>(), max_intent, "Invalid saved scope preference");
            }
        } else if (scope.latched && (scope.item == 22 || scope.item == 23)) {
            // Version 1 has no intents, so only that of a latched scoped rifle can be derived:
            // item 23 with desired set gives intents[1] = 2, item 22 without it gives intents[0] =
            // 1. The rest stay 0, no choice made.
            scope.intents[scope.item - 22] = static_cast<std::uint8_t>(scope.desired ? 2 : 1);
        }
    }
    saved.instant_pause_opening = reader.scalar<bool>();
    saved.complete_pause_movie = reader.scalar<bool>();
    saved.instant_pause_closing_requested = reader.scalar<bool>();
    return saved;
}

void commit_saved(const Saved& saved, PreparedOwner& radial) {
    const GameServices& game = services();
    GlueState& g = glue();
    // 1. A new lifecycle; nothing of the deltas from before survives.
    game.notify_lifecycle(qol::save_state_restored);
    tolvakinput::clear_mouse_deltas();
    for (int player = 0; player < player_count; ++player) {
        tolvakinput::clear_gyro_deltas(player);
    }
    // 2. Per player.
    const std::uint64_t frame = modern_vi_frame.load();
    const std::uint64_t inventory = game.inventory_epoch();
    for (std::size_t p = 0; p < player_count; ++p) {
        g.modern_pitch_states[p] = saved.pitch[p];
        // The saved number belongs to the frame count at capture. The look hook could find it
        // ahead of the present frame or more than 10 behind, and would then replace the restored
        // pitch with the object's own.
        g.modern_pitch_states[p].vi_frame = frame;
        const SavedScope& scope = saved.scope[p];
        // A current record needs the present inventory epoch, or the scope toggle hook would wipe
        // it on its next call. Epoch 0 makes that hook start afresh as long as the inventory epoch
        // is another number.
        g.sniper_scope_intents[p] =
            ScopeIntent{scope.current ? inventory : 0, scope.item, scope.latched, scope.desired, scope.intents};
        g.modern_inputs[p].store(State{});
        g.held_modern_actions[p] = 0;
        g.pending_modern_actions[p] = 0;
        g.pending_weapon_categories[p] = 0;
    }
    // 3. The attract tracker and the pause flags.
    const std::int16_t last_overlay = g.attract_session.last_overlay;
    g.attract_session = saved.attract;
    // The payload has no last_overlay, so the live one is put back. With any other value the
    // attract hook would see an overlay change and clear the restored frontend_seen.
    g.attract_session.last_overlay = last_overlay;
    instant_pause_opening = saved.instant_pause_opening;
    complete_pause_movie = saved.complete_pause_movie;
    g.instant_pause_closing_requested = saved.instant_pause_closing_requested;
    // 4. Gameplay mapping waits for the next gameplay tick.
    g.gameplay_input_owner.mask = 0;
    g.gameplay_input_owner.tick_epoch = game.lifecycle_epoch();
    for (auto& epoch : g.gameplay_input_owner.epochs) {
        // 0 is also what the end of a tick gives a player whom the look hook did not serve.
        epoch = 0;
    }
    // 5.
    g.last_gameplay_input_frame = 0;
    deck_face_a_requested = false;
    deck_face_b_requested = false;
    // 6.
    radial.commit();
}

} // namespace

std::vector<std::uint8_t> capture_input(const std::uint8_t*) {
    const GameServices& game = services();
    const GlueState& g = glue();
    const std::vector<std::uint8_t> radial = game.capture_radial();
    if (radial.size() > max_radial_size) {
        throw std::runtime_error("Oversized state owner");
    }
    Writer writer;
    writer.u32(written_version);
    writer.u32(g.attract_session.mission);
    writer.scalar(g.attract_session.remembered);
    writer.scalar(g.attract_session.restore_pending);
    writer.scalar(g.attract_session.frontend_seen);
    for (const PitchState& pitch : g.modern_pitch_states) {
        writer.u32(pitch.actor);
        writer.u64(pitch.vi_frame);
        writer.scalar(pitch.pitch);
        writer.scalar(pitch.active);
    }
    const std::uint64_t inventory = game.inventory_epoch();
    for (const ScopeIntent& scope : g.sniper_scope_intents) {
        // The comparison is stored instead of the epoch, whose number need not mean the same
        // inventory at restore.
        writer.scalar(scope.epoch == inventory);
        writer.scalar(scope.item);
        writer.scalar(scope.latched);
        writer.scalar(scope.desired);
        writer.scalar(scope.intents[0]);
        writer.scalar(scope.intents[1]);
    }
    writer.scalar(instant_pause_opening);
    writer.scalar(complete_pause_movie);
    writer.scalar(g.instant_pause_closing_requested.load());
    writer.blob(radial);
    return writer.bytes();
}

// Parsing and the radial preparation happen here, where a bad payload can still be refused by
// throwing; the returned owner only applies the result.
std::unique_ptr<PreparedOwner> prepare_input(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    const std::uint32_t version = reader.u32();
    if (version != 1 && version != 2) {
        throw std::runtime_error("Invalid input state schema");
    }
    Saved saved = read_payload(reader, version);
    const std::span<const std::uint8_t> radial_bytes = reader.blob(max_radial_size);
    reader.finish();
    std::unique_ptr<PreparedOwner> radial = services().prepare_radial(radial_bytes);
    return make_owner_commit([saved, radial = std::move(radial)] { commit_saved(saved, *radial); });
}

} // namespace jorvo::state
