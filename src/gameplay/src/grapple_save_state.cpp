// The grapple's save-state owner: its state and the flags beside it, as
// one record.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "grapple_detail.hpp"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/modern_grapple.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/state/codec.hpp"
#include "jorvo/state/owner.hpp"

namespace jorvo::state {

namespace {

// The fields carry no tags, so a change to their order, number or width needs a new value here;
// prepare_grapple accepts only an equal one.
constexpr std::uint32_t grapple_schema = 1;

// The check follows the writes, but a throw leaves capture_grapple without a result, so a
// half-written record is not returned.
void vec(Writer& w, grapple::Vec3 v) {
    w.scalar(v.x);
    w.scalar(v.y);
    w.scalar(v.z);
    if (!grapple::detail::finite(v)) {
        throw std::runtime_error("Nonfinite grapple state coordinate");
    }
}

// Applies the writer's rule on the way in, so the coordinates of a decoded record are finite.
grapple::Vec3 vec(Reader& r) {
    grapple::Vec3 v;
    v.x = r.scalar<float>();
    v.y = r.scalar<float>();
    v.z = r.scalar<float>();
    if (!grapple::detail::finite(v)) {
        throw std::runtime_error("Nonfinite grapple state coordinate");
    }
    return v;
}

// The saved grapple and the values around it.
struct SavedGrapple {
    grapple::State record;
    // Plain copies of the values that live beside grapple::state. They let a payload be decoded
    // and checked in full before a live value changes.
    std::uint64_t next_attachment_id = 0;
    std::int32_t active_player = -1;
    bool aim_anchor_available = false;
    std::uint32_t fall_protected_player = 0;
    std::uint64_t fall_protection_epoch = 0;
    std::uint64_t player_updates = 0;
    std::array<std::uint8_t, grapple::player_count> equipped_items{};
};

} // namespace

// The state record's fields in their saved order.
void grapple_state_fields(Writer& w, const grapple::State& s) {
    // The reads in prepare_grapple must follow this order exactly. The width of a scalar comes
    // from the field's type here but is spelled out there: if surface_count grew to 16 bits, the
    // reader would still take 8 and misread what follows.
    w.u64(s.attachment_id);
    w.u32(s.surface_frame);
    w.scalar(s.surface_count);
    w.scalar(s.surface_overflow);
    w.u32(s.player);
    w.u64(s.epoch);
    w.scalar(s.remaining);
    w.scalar(s.path_error);
    w.scalar(s.launch_yaw);
    w.scalar(s.yaw_error);
    w.u32(s.pull_frames);
    w.scalar(s.flight_frames);
    w.scalar(s.stall_frames);
    w.scalar(s.route_count);
    w.scalar(s.route_segment);
    w.scalar(s.pull_verified);
    w.scalar(s.native_contact);
    w.scalar(s.step_pending);
    w.scalar(s.phase);
    w.scalar(s.bounds.below);
    w.scalar(s.bounds.above);
    for (const grapple::Vec3 v : {s.launch_start, s.anchor, s.normal, s.destination, s.cable_end, s.origin,
                                  s.segment_start, s.route[0], s.route[1]}) {
        vec(w, v);
    }
    // Both surface arrays are written whole, not just the first surface_count entries, which keeps
    // the record's size fixed. Entries beyond the count must therefore be finite as well, or the
    // capture throws.
    for (const auto& triangle : s.surface_triangles) {
        for (const grapple::Vec3 v : triangle) {
            vec(w, v);
        }
    }
    for (const auto& key : s.surface_keys) {
        for (const std::uint32_t word : key) {
            w.u32(word);
        }
    }
}

// Guest memory is not needed, since the state is held on the host. The button flags fire_held,
// fire_requested and cancel_requested are left out; a restore clears them.
std::vector<std::uint8_t> capture_grapple(std::uint8_t*) {
    Writer w;
    w.u32(grapple_schema);
    grapple_state_fields(w, grapple::state);
    w.u64(grapple::next_attachment_id);
    w.scalar(grapple::active_player.load());
    w.scalar(grapple::aim_anchor_available.load());
    w.u32(grapple::fall_protected_player.load());
    w.u64(grapple::fall_protection_epoch.load());
    w.u64(grapple::player_updates.load());
    for (const auto& item : grapple::equipped_items) {
        w.scalar(item.load());
    }
    return w.bytes();
}

// Decodes into a local copy, checks it and returns a commit that makes the change. A bad payload
// throws here, while the running grapple is still untouched.
std::unique_ptr<PreparedOwner> prepare_grapple(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    if (r.u32() != grapple_schema) {
        throw std::runtime_error("Invalid grapple state schema");
    }
    SavedGrapple saved;
    grapple::State& s = saved.record;
    s.attachment_id = r.u64();
    s.surface_frame = r.u32();
    s.surface_count = r.scalar<std::uint8_t>();
    s.surface_overflow = r.scalar<bool>();
    s.player = r.u32();
    s.epoch = r.u64();
    s.remaining = r.scalar<float>();
    s.path_error = r.scalar<float>();
    s.launch_yaw = r.scalar<float>();
    s.yaw_error = r.scalar<float>();
    s.pull_frames = r.u32();
    s.flight_frames = r.scalar<std::uint16_t>();
    s.stall_frames = r.scalar<std::uint16_t>();
    s.route_count = r.scalar<std::uint8_t>();
    s.route_segment = r.scalar<std::uint8_t>();
    s.pull_verified = r.scalar<bool>();
    s.native_contact = r.scalar<bool>();
    s.step_pending = r.scalar<bool>();
    s.phase = r.scalar<std::uint8_t>();
    s.bounds.below = r.scalar<float>();
    s.bounds.above = r.scalar<float>();
    for (grapple::Vec3* v : {&s.launch_start, &s.anchor, &s.normal, &s.destination, &s.cable_end, &s.origin,
                             &s.segment_start, &s.route[0], &s.route[1]}) {
        *v = vec(r);
    }
    for (auto& triangle : s.surface_triangles) {
        for (grapple::Vec3& v : triangle) {
            v = vec(r);
        }
    }
    for (auto& key : s.surface_keys) {
        for (std::uint32_t& word : key) {
            word = r.u32();
        }
    }
    saved.next_attachment_id = r.u64();
    saved.active_player = r.scalar<std::int32_t>();
    saved.aim_anchor_available = r.scalar<bool>();
    saved.fall_protected_player = r.u32();
    saved.fall_protection_epoch = r.u64();
    saved.player_updates = r.u64();
    for (std::uint8_t& item : saved.equipped_items) {
        item = r.scalar<std::uint8_t>();
    }
    r.finish();
    // A player pointer the grapple keeps: none, or KSEG0 with 0x84 bytes
    // before the end of RDRAM.
    const auto address = [](std::uint32_t pointer) {
        // Zero means no player and passes; it is the default of fall_protected_player.
        return pointer == 0 || GuestRecord::kseg0_fits(pointer, 0x84, 1);
    };
    // Bounds the values that select or count something. Two route points are saved, so route_count
    // ends at 2, and route_segment may equal the count but not pass it. An attachment id above the
    // next one to be given out could later be issued again. Coordinates are missing here because
    // vec has already tested them.
    if (s.phase > static_cast<std::uint8_t>(grapple::Phase::landing) || s.surface_count > grapple::surface_capacity ||
        s.route_count > 2 || s.route_segment > s.route_count || s.attachment_id > saved.next_attachment_id ||
        saved.active_player < -1 || saved.active_player > 3 || !address(s.player) ||
        !address(saved.fall_protected_player) || !std::isfinite(s.remaining) || !std::isfinite(s.path_error) ||
        !std::isfinite(s.launch_yaw) || !std::isfinite(s.yaw_error) || !std::isfinite(s.bounds.below) ||
        !std::isfinite(s.bounds.above)) {
        throw std::runtime_error("Invalid grapple state");
    }
    // The copy is captured by value because the commit can run after this function has returned.
    return make_owner_commit([saved]() {
        const std::uint64_t epoch = qol::lifecycle_epoch();
        grapple::state = saved.record;
        // The saved epoch belongs to the lifecycle in which the state was captured. The restored
        // state takes the current one, so that it counts as belonging to the present lifecycle.
        grapple::state.epoch = epoch;
        grapple::next_attachment_id = saved.next_attachment_id;
        grapple::active_player.store(saved.active_player);
        grapple::aim_anchor_available.store(saved.aim_anchor_available);
        grapple::player_updates.store(saved.player_updates);
        grapple::fall_protected_player.store(saved.fall_protected_player);
        for (std::size_t i = 0; i < grapple::player_count; ++i) {
            grapple::equipped_items[i].store(saved.equipped_items[i]);
        }
        // Protection carries over only if it matched the grapple's epoch when saved. With a saved
        // state epoch of 7 and a current one of 12, a saved 7 becomes 12 and a saved 6 becomes 0.
        // The comparison uses the saved record because grapple::state.epoch has already been
        // replaced. The player is stored first, so a thread that sees the new epoch also sees its
        // player.
        grapple::fall_protection_epoch.store(saved.fall_protection_epoch == saved.record.epoch ? epoch : 0);
        // Input from before the load must not fire or cancel the restored grapple.
        for (std::size_t i = 0; i < grapple::player_count; ++i) {
            grapple::fire_held[i].store(false);
            grapple::fire_requested[i].store(false);
            grapple::cancel_requested[i].store(false);
        }
    });
}

} // namespace jorvo::state
