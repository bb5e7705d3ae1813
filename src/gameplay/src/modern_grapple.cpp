// The modern grapple: its state, the input filter, the aim and the cable
// line, the pull state machine with its fall protection and the route
// around an obstacle. The contact surfaces are grapple_contact.cpp's, the
// save-state owner grapple_save_state.cpp's.
#include "jorvo/gameplay/modern_grapple.hpp"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "grapple_detail.hpp"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/native_aim.hpp"
#include "jorvo/native_render/native_render.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/state/codec.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "xelu/hooks/modern_render_state.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace jorvo::grapple {

// Fires a hook at the surface under the aim, draws its cable and pulls the player to it.
// handle_input turns button edges into atomic requests; jorvo_grapple_apply_pull takes them up on
// the player's tick, fires, and moves State from idle through flight, pull, arrived and landing
// while writing the displacement registers. jorvo_grapple_filter_gravity relies on the step mark
// set there and jorvo_grapple_finish_landing clears it, so the hooks have to run in that order.
// cancel resets State, but fall protection is kept outside it and lasts until walkable ground or a
// new lifecycle epoch.
State state;
// Kept outside State so that cancel() does not restart the numbering. fire() increments it before
// use, so the first attachment gets id 1.
std::uint64_t next_attachment_id = 0;
// Slot index of the player whose grapple is out, or -1 for none. fire() sets it and cancel()
// clears it; handle_input reads it to tell the owner's buttons from a new request.
std::atomic<std::int32_t> active_player{-1};
// The item last seen in each slot's hand, published by the tick. Input is therefore filtered by
// the item of the latest tick, not by a fresh read of the game's records.
std::array<std::atomic<std::uint8_t>, player_count> equipped_items{};
std::array<std::atomic<bool>, player_count> fire_held{};
// Set on a press and kept until a tick with a usable aim takes it, so holding the button while
// sweeping the aim fires as soon as an anchor comes under it. Releasing first withdraws it.
std::array<std::atomic<bool>, player_count> fire_requested{};
std::array<std::atomic<bool>, player_count> cancel_requested{};
std::atomic<bool> aim_anchor_available{false};
std::atomic<std::uint64_t> player_updates{0};
// Deliberately not part of State: a player who lets go halfway through a pull is cancelled at once
// but is still falling, and this record address keeps the protection alive for that fall. Zero
// means nobody.
std::atomic<std::uint32_t> fall_protected_player{0};
std::atomic<std::uint64_t> fall_protection_epoch{0};

namespace {

using namespace detail;

// The function pointers in it may be null; the hooks test each one they use before the call.
Services services;

// ------------------------------------------------------------- guest data

float register_float(std::uint64_t value) { return std::bit_cast<float>(static_cast<std::uint32_t>(value)); }
// The float's bits go in the low half of the register and the upper half becomes zero: 1.0f is
// stored as 0x3F800000.
std::uint64_t float_register(float value) { return std::bit_cast<std::uint32_t>(value); }

// Read afresh on every call, so switching the mode off in the middle of a pull is noticed by the
// next active tick, which cancels.
bool modern() { return qol::settings().grapple_mode == 1; }

bool trace_enabled() {
    // The environment is read once, on the first call, and the answer is kept for the life of the
    // process. Unset, empty, or any value starting with '0' means off.
    static const bool on = [] {
        const char* value = std::getenv("JORVO_LEVEL_TRACE");
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return on;
}

void send_line(const XELU::ModernGrappleLine& line) { XELU::setModernGrappleLine(line); }
void hide_line() { send_line(XELU::ModernGrappleLine{}); }

// Clears the x, y and z displacement, in that register order, which holds the player still as far
// as this tick's own movement goes. Gravity is a separate matter, handled by
// jorvo_grapple_filter_gravity.
void zero_displacement(tolvak_context* ctx) {
    ctx->r21 = 0;
    ctx->r30 = 0;
    ctx->r22 = 0;
}

bool aim_usable(const aim::RayHit& hit, Vec3 origin) {
    // A ray that hit something is not enough: the hit must name an object or an actor, and its
    // owner word must carry the anchor bit.
    if (!hit.object_hit || (hit.object == 0 && hit.actor == 0) || (hit.owner & owner_anchor_bit) == 0) {
        return false;
    }
    // Measured from the ray's origin. The finite test also covers a broken hit position, and the
    // lower bound is exclusive while the upper one includes aim_range itself.
    const float distance = length(from(hit.position) - origin);
    return std::isfinite(distance) && distance > shortest_aim && distance <= aim_range;
}

Vec3 current_target() {
    // Detour points come first, then the destination. With no route both counters are 0 and the
    // destination is returned at once; with a route of 2, segments 0 and 1 give the detour and
    // segment 2 falls through to the destination.
    return state.route_segment < state.route_count ? state.route[state.route_segment] : state.destination;
}

void arm_fall_protection() {
    // The protection is stamped with the epoch the grapple was fired in, so a change of lifecycle
    // epoch voids it without anyone having to clear it.
    fall_protection_epoch.store(state.epoch);
    fall_protected_player.store(state.player);
}

std::int16_t overlay(const std::uint8_t* rdram) {
    // The number is reinterpreted as signed, so a stored 0xFFFF reads as -1.
    return static_cast<std::int16_t>(tolvak::read_u16(rdram, address::overlay_number));
}

// The stock aim node of the hand record, printed beside the host's aim.
struct StockAim {
    std::uint32_t node = 0;
    Vec3 aim;
};
StockAim stock_aim(std::uint8_t* rdram, std::uint32_t hand) {
    StockAim s;
    // Both records are checked before they are read, and a failed lookup leaves the fields at
    // their defaults. The result goes into trace lines and steers nothing.
    if (const auto h = record(rdram, hand, hand_node_limit)) {
        s.node = h->u32(0);
        if (const auto n = record(rdram, s.node, node_limit)) {
            s.aim = read_vec(*n, 0x78);
        }
    }
    return s;
}

std::uint64_t object_hash(std::uint8_t* rdram, std::uint32_t object) {
    const std::optional<GuestRecord> r = record(rdram, object, object_limit, 1);
    if (!r) {
        return 0;
    }
    // FNV-1a in 64 bits over the whole object record: xor the byte in, then multiply. It lets two
    // reports be compared for the same surface contents; 0 is returned when the record cannot be
    // read.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::uint32_t i = 0; i < object_limit.size; ++i) {
        hash ^= r->u8(i);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

void surface_report(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player) {
    Vec3 origin, direction;
    std::uint32_t hand = 0;
    // Casts its own ray whatever the mode, item or phase, so a report can be taken while the
    // grapple is idle, out or disabled.
    const aim::RayHit hit = query_aim(rdram, ctx, player, origin, direction, hand);
    const char* status = hit.object != 0 ? "static_hit" : hit.actor != 0 ? "actor_hit" : "no_hit";
    std::uint8_t item = 0;
    if (const auto p = record(rdram, player, player_limit)) {
        if (const auto h = record(rdram, p->u32(player_hand), hand_item_limit, 1)) {
            item = h->u8(hand_item);
        }
    }
    const StockAim stock = stock_aim(rdram, hand);
    std::fprintf(stderr,
                 "JORVO_SURFACE_REPORT status=%s overlay=%d mission_text=%u item=%u player=0x%08X "
                 "position=%.3f,%.3f,%.3f direction=%.4f,%.4f,%.4f hit=%.3f,%.3f,%.3f range=%.1f surface=0x%08X "
                 "actor=0x%08X kind=0x%02X flags=0x%08X surface_hash=%016lX stock_node=0x%08X "
                 "stock_aim=%.4f,%.4f,%.4f stock_length=%.4f stock_endpoint_distance=%.4f\n",
                 status, overlay(rdram), tolvak::read_u16(rdram, mission_text), item, player, origin.x, origin.y,
                 origin.z, direction.x, direction.y, direction.z, hit.position[0], hit.position[1], hit.position[2],
                 aim_range, hit.object, hit.actor, hit.object_flags, hit.owner,
                 static_cast<unsigned long>(object_hash(rdram, hit.object)), stock.node, stock.aim.x, stock.aim.y,
                 stock.aim.z, length(stock.aim), length(stock.aim - origin));
}

// The player trace: ticks counted per player record.
void player_trace(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player) {
    static std::uint32_t traced_player = 0;
    static std::uint32_t count = 0;
    if (player != traced_player) {
        traced_player = player;
        count = 0;
    }
    count += 1;
    // Prints ticks 1 to 8, then 30 and 300, then every multiple of 120, so the start of a level is
    // dense and the rest stays readable.
    if (!(count <= 8 || count == 30 || count == 300 || count % 120 == 0)) {
        return;
    }
    const std::uint16_t text = tolvak::read_u16(rdram, mission_text);
    XELU::PerformanceProfiler::recordInstant(XELU::PerformanceCategory::Frame, "Gameplay.PlayerUpdate", count, text,
                                             player);
    const auto p = record(rdram, player, player_limit);
    if (!p) {
        return;
    }
    const Vec3 position = read_vec(*p, player_position);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long ns =
        static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + static_cast<unsigned long long>(now.tv_nsec);
    // The delta comes from the displacement registers as they stand on entry to the hook, before
    // the grapple overwrites them in the same tick.
    std::fprintf(stderr,
                 "JORVO_PLAYER frame=%u overlay=%d mission_text=%u player=0x%08X position=%.3f,%.3f,%.3f "
                 "delta=%.3f,%.3f,%.3f room=0x%08X health=%.3f state=0x%08X flags=0x%04X monotonic_ns=%llu\n",
                 count, overlay(rdram), text, player, position.x, position.y, position.z, register_float(ctx->r21),
                 register_float(ctx->r30), register_float(ctx->r22), p->u32(player_room), p->f32(player_health),
                 p->u32(player_body), p->u16(player_flags), ns);
}

// ------------------------------------------------------------- route recovery

struct Wall {
    Vec3 a;
    Vec3 normal; // unit
    float denom; // the pull direction along the normal
};

// The recorded triangle i as a wall met by the horizontal direction h, if
// it is one.
std::optional<Wall> wall(std::size_t i, Vec3 h) {
    const std::array<Vec3, 3>& t = state.surface_triangles[i];
    // The sign of this normal follows the triangle's winding and is left as it comes. Callers must
    // not take it as pointing towards the player; plan_route turns it round itself where that
    // matters.
    const Vec3 n = cross(t[1] - t[0], t[2] - t[0]);
    const float l = length(n);
    if (!usable_length(l)) {
        return std::nullopt;
    }
    const Vec3 unit = n * (1.0f / l);
    // Surfaces whose normal is too close to vertical are floors or ceilings, which the detour does
    // not have to climb over.
    if (std::fabs(unit.y) >= wall_normal_y) {
        return std::nullopt;
    }
    const float denom = dot(h, unit);
    // A wall nearly parallel to the pull is not in the way, and dividing by so small a value would
    // send the crossing distance towards infinity.
    if (std::fabs(denom) < degenerate) {
        return std::nullopt;
    }
    return Wall{t[0], unit, denom};
}

// Plans the lift and cross points from the previous pull tick's triangles;
// false when it declines.
bool plan_route(tolvak_context* ctx, Vec3 q) {
    // The triangles must come from the tick just before this one. pull_phase has already
    // incremented pull_frames, so at pull_frames 12 a surface_frame of 11 is current and 10 is
    // stale. An overflowed list is refused because the wall that blocks the way might not be in
    // it.
    if (state.surface_overflow || state.surface_count == 0 || state.surface_frame + 1 != state.pull_frames) {
        return false;
    }
    // The detour is planned in the horizontal plane. A destination straight above or below leaves
    // no direction to cross in, and the plan is declined.
    Vec3 h{state.destination.x - q.x, 0.0f, state.destination.z - q.z};
    const float hl = length(h);
    if (!usable_length(hl)) {
        return false;
    }
    h = h * (1.0f / hl);
    if (length(h) < 0.99f) {
        return false;
    }
    const std::size_t count = std::min<std::size_t>(state.surface_count, surface_capacity);
    float lift = q.y;
    float tmax = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<Wall> w = wall(i, h);
        if (!w) {
            continue;
        }
        // Distance along h to the wall's plane. With q at x 0, a wall at x 10, h (1,0,0) and
        // normal (-1,0,0), this is -10 / -1 = 10. A flipped normal changes both signs and gives
        // the same 10, so winding does not matter here. A negative value is a wall behind the
        // player.
        const float t = dot(w->a - q, w->normal) / w->denom;
        if (!std::isfinite(t) || t < 0.0f) {
            continue;
        }
        for (const Vec3& v : state.surface_triangles[i]) {
            if (!finite(v)) {
                return false;
            }
            // Position height minus bounds.below is the player's lower end, so the lift has to
            // clear the highest corner by that much plus the margin. A corner at 40 with below 165
            // and a margin of 5 gives a lift of 210.
            lift = std::max(lift, v.y + state.bounds.below + clearance_margin);
        }
        tmax = std::max(tmax, t);
    }
    // At least one wall must lie ahead and the lift must really go up. A player already above
    // every recorded corner gains nothing from this detour, so the caller goes on with the
    // ordinary step.
    if (!std::isfinite(lift) || !std::isfinite(tmax) || !(tmax > 0.0f) || !(lift > q.y)) {
        return false;
    }
    const Vec3 lifted{q.x, lift, q.z};
    // The second pass needs the final lift, which is why it cannot be merged with the first: a
    // leaning wall's plane is met at another distance at the lifted height than at q.
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<Wall> w = wall(i, h);
        if (!w) {
            continue;
        }
        const float t = dot(w->a - q, w->normal) / w->denom;
        if (!std::isfinite(t) || t < 0.0f) {
            continue;
        }
        // Turned to face against the pull; its opposite, m, then points to the far side, where the
        // player has to end up.
        const Vec3 turned = w->denom >= 0.0f ? w->normal * -1.0f : w->normal;
        const float t_lift = dot(w->a - lifted, w->normal) / w->denom;
        Vec3 m = turned * -1.0f;
        const float ml = length(m);
        m = usable_length(ml) ? m * (1.0f / ml) : Vec3{};
        // How far the player's centre must stand from the plane to be clear of it: radius for the
        // horizontal part of m, body extent for the vertical part. If m points upwards the player
        // is over the plane, so the extent below counts, otherwise the one above.
        const float clearance = player_radius * std::sqrt(m.x * m.x + m.z * m.z) +
                                (m.y >= 0.0f ? state.bounds.below : state.bounds.above) * std::fabs(m.y) +
                                clearance_margin;
        // Clearance is measured square to the wall, but travel runs along h, so a slanting
        // approach needs more of it. A clearance of 30 adds 30 head on (denom 1) and 60 at a denom
        // of 0.5.
        tmax = std::max(tmax, t_lift + clearance / std::fabs(w->denom));
    }
    if (!std::isfinite(tmax)) {
        return false;
    }
    // First straight up to the lift height, then level across the walls. After those two segments
    // current_target() goes back to the destination, approached from above the obstacle.
    state.route[0] = lifted;
    state.route[1] = {q.x + h.x * tmax, lift, q.z + h.z * tmax};
    state.segment_start = q;
    // Progress is tracked per segment, so the best distance and the stall count start again with
    // the climb; old values would make the new segment look stalled. This tick itself moves
    // nothing.
    state.remaining = lift - q.y;
    state.stall_frames = 0;
    state.route_count = 2;
    state.route_segment = 0;
    std::fprintf(stderr, "JORVO_GRAPPLE state=route_recovered lift=%.3f,%.3f,%.3f cross=%.3f,%.3f,%.3f\n",
                 state.route[0].x, state.route[0].y, state.route[0].z, state.route[1].x, state.route[1].y,
                 state.route[1].z);
    zero_displacement(ctx);
    return true;
}

// ------------------------------------------------------------- the tick

// One tick's look at the player and its aim.
struct Tick {
    std::uint32_t player = 0;
    // Slots are 0 to 3; 4 means that no slot is known, and it must not be used to index the
    // per-player arrays.
    int index = 4;
    bool primary = false;
    std::uint8_t item = 0;
    bool aimed = false; // the aim was taken this tick
    bool usable = false;
    aim::RayHit hit;
    Vec3 origin;
    Vec3 direction;
    std::uint32_t hand = 0;
};

void aim_trace(std::uint8_t* rdram, const Tick& t, std::uint64_t update) {
    static std::uint32_t written = 0;
    static bool sampled = false;
    static bool last_valid = false;
    // The sample is recorded before any early return, so a change is judged against the previous
    // aim even when that one was not printed. At most 24 lines are written in a run.
    const bool first = !sampled;
    const bool changed = sampled && last_valid != t.usable;
    sampled = true;
    last_valid = t.usable;
    if (!trace_enabled() || written >= 24 || !(first || changed || update % 120 == 0)) {
        return;
    }
    written += 1;
    float yaw = 0.0f, pitch = 0.0f;
    if (const auto p = record(rdram, t.player, player_limit)) {
        yaw = p->f32(player_yaw);
        pitch = p->f32(player_pitch);
    }
    const StockAim stock = stock_aim(rdram, t.hand);
    std::fprintf(stderr,
                 "JORVO_GRAPPLE_AIM update=%lu valid=%u yaw=%.3f pitch=%.3f origin=%.3f,%.3f,%.3f "
                 "direction=%.4f,%.4f,%.4f hit=%.3f,%.3f,%.3f surface=0x%08X actor=0x%08X kind=0x%02X flags=0x%08X "
                 "stock_node=0x%08X stock_aim=%.4f,%.4f,%.4f stock_length=%.4f stock_endpoint_distance=%.4f\n",
                 static_cast<unsigned long>(update), t.usable ? 1u : 0u, yaw, pitch, t.origin.x, t.origin.y, t.origin.z,
                 t.direction.x, t.direction.y, t.direction.z, t.hit.position[0], t.hit.position[1], t.hit.position[2],
                 t.hit.object, t.hit.actor, t.hit.object_flags, t.hit.owner, stock.node, stock.aim.x, stock.aim.y,
                 stock.aim.z, length(stock.aim), length(stock.aim - t.origin));
}

// The fire step for a usable aim; false when it was rejected (the grapple
// stays idle).
bool fire(std::uint8_t* rdram, const Tick& t, const GuestRecord& p) {
    // Starts from a clean State, so every rejection below leaves the phase idle and no owner set.
    // The phase and active_player are stored last, once all checks have passed.
    cancel();
    state.launch_start = watch_position(t.origin, t.direction);
    state.cable_end = state.launch_start;
    state.anchor = from(t.hit.position);
    const Vec3 n = from(t.hit.normal);
    const float nl = length(n);
    if (!usable_length(nl)) {
        std::fputs("JORVO_GRAPPLE state=rejected reason=invalid_normal\n", stderr);
        return false;
    }
    Vec3 unit = n * (1.0f / nl);
    // Makes the normal point to the player's side of the surface. Without this the offset below
    // could push the destination through the wall instead of out in front of it.
    if (dot(t.origin - state.anchor, unit) < 0.0f) {
        unit = unit * -1.0f;
    }
    if (length(unit) < 0.99f) {
        std::fputs("JORVO_GRAPPLE state=rejected reason=invalid_normal\n", stderr);
        return false;
    }
    state.normal = unit;
    if (!player_collision_bounds(rdram, t.player, state.bounds)) {
        std::fputs("JORVO_GRAPPLE state=rejected reason=invalid_collision_bounds\n", stderr);
        return false;
    }
    float offset = 0.0f;
    const float ul = length(unit);
    if (usable_length(ul)) {
        const Vec3 u = unit * (1.0f / ul);
        // Distance from the anchor at which the player's body just touches the surface. A floor
        // normal (0,1,0) gives bounds.below, a ceiling normal (0,-1,0) gives bounds.above, and an
        // upright wall gives player_radius.
        offset = player_radius * std::sqrt(u.x * u.x + u.z * u.z) +
                 (u.y >= 0.0f ? state.bounds.below : state.bounds.above) * std::fabs(u.y);
        unit = u;
    }
    state.destination = state.anchor + unit * offset;
    std::fprintf(stderr, "JORVO_GRAPPLE_COLLISION below=%.4f above=%.4f destination_y=%.4f\n", state.bounds.below,
                 state.bounds.above, state.destination.y);
    const float yaw = p.f32(player_yaw);
    const float pitch = p.f32(player_pitch);
    state.player = t.player;
    next_attachment_id += 1;
    state.attachment_id = next_attachment_id;
    state.launch_yaw = yaw;
    // Remembered so that active_tick can end a grapple that was fired in an earlier lifecycle.
    state.epoch = qol::lifecycle_epoch();
    state.phase = static_cast<std::uint8_t>(Phase::flight);
    active_player.store(t.index);
    std::fprintf(stderr,
                 "JORVO_GRAPPLE state=firing player=0x%08X origin=%.4f,%.4f,%.4f pitch=%.4f yaw=%.4f "
                 "direction=%.4f,%.4f,%.4f anchor=%.3f,%.3f,%.3f normal=%.4f,%.4f,%.4f initial=%.3f traversal=%.3f "
                 "surface=0x%08X kind=0x%02X flags=0x%08X\n",
                 t.player, t.origin.x, t.origin.y, t.origin.z, pitch, yaw, t.direction.x, t.direction.y, t.direction.z,
                 state.anchor.x, state.anchor.y, state.anchor.z, state.normal.x, state.normal.y, state.normal.z,
                 length(state.anchor - t.origin), length(state.destination - t.origin), t.hit.object,
                 t.hit.object_flags, t.hit.owner);
    return true;
}

void finish(tolvak_context* ctx) {
    // The arrived phase keeps the player in place: displacement is zeroed here and
    // jorvo_grapple_filter_gravity drops gravity for it. The next active tick moves on to landing.
    state.phase = static_cast<std::uint8_t>(Phase::arrived);
    zero_displacement(ctx);
    hide_line();
}

void blocked(float moved, float remaining, float health) {
    std::fprintf(stderr, "JORVO_GRAPPLE state=cancel reason=blocked moved=%.3f remaining=%.3f health=%.3f\n", moved,
                 remaining, health);
    cancel();
}

// The bounded step along the current segment.
void pull_step(tolvak_context* ctx, Vec3 position) {
    const Vec3 target = current_target();
    const Vec3 segment = target - state.segment_start;
    const float l = length(segment);
    Vec3 step;
    if (usable_length(l)) {
        const Vec3 u = segment * (1.0f / l);
        // How far along the segment the player is, held between its ends, so a player pushed
        // behind the start counts as 0 and one past the end as the full length.
        const float s = std::clamp(dot(position - state.segment_start, u), 0.0f, l);
        const float look = std::min(l, s + look_ahead);
        // Aims at a point on the segment a little ahead of the player, which draws a player
        // knocked sideways back to the line instead of moving parallel to it. Near the end the
        // point is the target itself.
        step = (state.segment_start + u * look) - position;
        const float sl = length(step);
        // The step is shortened to pull_speed but never stretched: 5 units left at a speed of 20
        // moves 5, so the aimed point is not overshot.
        step = std::isfinite(sl) && sl > 0.0f ? step * (std::min(sl, pull_speed) / sl) : Vec3{};
    }
    ctx->r21 = float_register(step.x);
    ctx->r30 = float_register(step.y);
    ctx->r22 = float_register(step.z);
    // Tells jorvo_grapple_filter_gravity that this tick's movement belongs to the pull.
    state.step_pending = true;
}

void pull_phase(tolvak_context* ctx, const GuestRecord& p, Vec3 position, Vec3 facing) {
    arm_fall_protection();
    const Vec3 target = current_target();
    const float moved = length(position - state.origin);
    const float remaining = length(target - position);
    const Vec3 segment = target - state.segment_start;
    const float l = length(segment);
    float error = 0.0f;
    if (usable_length(l)) {
        const Vec3 u = segment * (1.0f / l);
        const float t = std::clamp(dot(position - state.segment_start, u), 0.0f, l);
        // Sideways distance from the segment, not from its infinite line, because t is clamped. A
        // segment too short to have a direction uses the distance from its start.
        error = length(position - (state.segment_start + u * t));
    } else {
        error = length(position - state.segment_start);
    }
    state.pull_frames += 1;
    if (state.pull_frames == path_report_tick) {
        const Vec3 cable = watch_position(position, facing);
        std::fprintf(stderr,
                     "JORVO_GRAPPLE state=path_fixed pull_frames=%u origin=%.4f,%.4f,%.4f anchor=%.4f,%.4f,%.4f "
                     "destination=%.4f,%.4f,%.4f cable_start=%.4f,%.4f,%.4f launch_start=%.4f,%.4f,%.4f\n",
                     path_report_tick, state.origin.x, state.origin.y, state.origin.z, state.anchor.x, state.anchor.y,
                     state.anchor.z, state.destination.x, state.destination.y, state.destination.z, cable.x, cable.y,
                     cable.z, state.launch_start.x, state.launch_start.y, state.launch_start.z);
    }
    // state.remaining is the best distance reached on this segment, not last tick's, so swinging
    // to and fro counts as a stall. With a best of 50 and a margin of 1, reaching 49.5 adds a
    // stalled tick, while 48.5 becomes the new best and resets the count.
    if (remaining < state.remaining - progress_margin) {
        state.remaining = remaining;
        state.path_error = std::max(state.path_error, error);
        state.stall_frames = 0;
    } else if (state.stall_frames < 0xFFFF) {
        // Stops at 0xFFFF; wrapping to 0 would look like fresh progress.
        state.stall_frames += 1;
    }
    // Once the player has been carried verified_distance from where the pull began, the pull
    // counts as real. Arrival and contact endings both depend on this.
    if (!state.pull_verified && moved >= verified_distance) {
        state.pull_verified = true;
        std::fprintf(stderr, "JORVO_GRAPPLE state=pull_verified moved=%.3f remaining=%.3f\n", moved, remaining);
    }
    const float health = p.f32(player_health);
    const bool route_left = state.route_segment < state.route_count;
    bool recover = false;
    if (remaining <= arrival_distance) {
        if (route_left) {
            state.route_segment += 1;
            // The next segment starts where the player really is, which may be arrival_distance
            // off the planned point, so the sideways error begins at zero.
            state.segment_start = position;
            state.remaining = length(current_target() - position);
            state.stall_frames = 0;
            std::fprintf(stderr, "JORVO_GRAPPLE state=route_segment segment=%u remaining=%.3f\n",
                         static_cast<unsigned>(state.route_segment), state.remaining);
            zero_displacement(ctx);
            return;
        }
        // Being close to the end is not an arrival for a pull that has not yet moved the player
        // far enough. It goes on to the recovery branch, which keeps stepping and gives up after
        // too long a stall.
        if (state.pull_verified) {
            std::fputs("JORVO_GRAPPLE state=arrived reason=resolved_endpoint\n", stderr);
            state.native_contact = false;
            finish(ctx);
            return;
        }
        recover = true;
    } else if (route_left) {
        // On a detour there is no second plan: the segment either makes progress or the grapple is
        // cancelled.
        if (state.stall_frames > blocked_after) {
            blocked(moved, remaining, health);
            return;
        }
        pull_step(ctx, position);
        return;
    } else if (state.pull_verified && remaining <= contact_distance) {
        // Close to the destination but off the line, the player has been pushed aside by
        // something. Up to contact_error this is taken as touching the surface and ends as an
        // arrival; further off, the path no longer holds and the grapple is cancelled.
        if (error > straight_error) {
            if (error <= contact_error) {
                std::fputs("JORVO_GRAPPLE state=arrived reason=native_contact\n", stderr);
                state.native_contact = true;
                finish(ctx);
            } else {
                std::fprintf(stderr,
                             "JORVO_GRAPPLE state=cancel reason=path_changed moved=%.3f remaining=%.3f "
                             "path_error=%.3f\n",
                             moved, remaining, error);
                cancel();
            }
            return;
        }
        // On the line, but the game's own collision keeps the player from the last stretch. A
        // short stall here is accepted as contact instead of being treated as an obstacle.
        if (state.stall_frames > contact_stall) {
            std::fputs("JORVO_GRAPPLE state=arrived reason=native_contact\n", stderr);
            state.native_contact = true;
            finish(ctx);
            return;
        }
        pull_step(ctx, position);
        return;
    } else {
        recover = true;
    }
    if (recover) {
        // The limit is tested before a route is planned, so a plan can be made while stall_frames
        // is above recovery_after and not yet above blocked_after. A successful plan resets the
        // count; a declined one leaves the ordinary step to run.
        if (state.stall_frames > blocked_after) {
            blocked(moved, remaining, health);
            return;
        }
        if (state.stall_frames > recovery_after && plan_route(ctx, position)) {
            return;
        }
        pull_step(ctx, position);
    }
}

void active_tick(tolvak_context* ctx, std::uint8_t* rdram, const Tick& t) {
    const bool epoch_current = state.epoch == qol::lifecycle_epoch();
    const bool owner = t.player == state.player;
    if (!modern() || !epoch_current || !owner) {
        std::fprintf(stderr, "JORVO_GRAPPLE state=cancel reason=ownership enabled=%d epoch=%d owner=%d\n",
                     modern() ? 1 : 0, epoch_current ? 1 : 0, owner ? 1 : 0);
        cancel();
        return;
    }
    // The grapple lasts while the button is held, in every phase. handle_input also clears
    // fire_held when another item is in hand or the mode is off, so changing items ends it here
    // too.
    if (t.index > 3 || !fire_held[static_cast<std::size_t>(t.index)].load()) {
        std::fprintf(stderr, "JORVO_GRAPPLE state=released reason=fire_up phase=%u\n",
                     static_cast<unsigned>(state.phase));
        cancel();
        return;
    }
    const auto p = record(rdram, state.player, player_limit);
    if (!p) {
        std::fputs("JORVO_GRAPPLE state=cancel reason=player_state\n", stderr);
        cancel();
        return;
    }
    const Vec3 position = read_vec(*p, player_position);
    const float yaw = p->f32(player_yaw);
    const float pitch = p->f32(player_pitch);
    constexpr float turn = 6.28318530717958647692f / 4096.0f;
    // Angles run 4096 to a turn and positive pitch looks down. At pitch 0, yaw 0 gives (0,0,1) and
    // yaw 1024 gives (1,0,0); pitch 1024 gives (0,-1,0).
    Vec3 facing{std::sin(yaw * turn) * std::cos(pitch * turn), -std::sin(pitch * turn),
                std::cos(yaw * turn) * std::cos(pitch * turn)};
    const float fl = length(facing);
    facing = usable_length(fl) ? facing * (1.0f / fl) : Vec3{};
    state.yaw_error = std::max(state.yaw_error, std::fabs(yaw - state.launch_yaw));

    switch (static_cast<Phase>(state.phase)) {
    case Phase::flight:
        // During flight this counts flight ticks; it is saved to flight_frames and zeroed on
        // attachment, then counts pull ticks.
        state.pull_frames += 1;
        zero_displacement(ctx);
        if (state.pull_frames < flight_ticks) {
            // The cable tip moves evenly from the launch point to the anchor while the player
            // stands still. If flight_ticks were 4, tick 1 would put it a quarter of the way
            // along.
            state.cable_end = state.launch_start + (state.anchor - state.launch_start) *
                                                       (static_cast<float>(state.pull_frames) / flight_ticks);
            return;
        }
        state.cable_end = state.anchor;
        state.phase = static_cast<std::uint8_t>(Phase::pull);
        state.origin = position;
        state.segment_start = position;
        // The protection begins here, with the first tick that can carry the player; letting go
        // during the flight arms nothing.
        arm_fall_protection();
        state.remaining = length(current_target() - position);
        state.flight_frames = static_cast<std::uint16_t>(std::min<std::uint32_t>(state.pull_frames, 0xFFFF));
        state.pull_frames = 0;
        state.path_error = 0.0f;
        std::fprintf(stderr,
                     "JORVO_GRAPPLE state=attached flight_frames=%u origin=%.4f,%.4f,%.4f anchor=%.4f,%.4f,%.4f "
                     "destination=%.4f,%.4f,%.4f pull_speed=%.3f\n",
                     static_cast<unsigned>(state.flight_frames), position.x, position.y, position.z, state.anchor.x,
                     state.anchor.y, state.anchor.z, state.destination.x, state.destination.y, state.destination.z,
                     pull_speed);
        return;
    case Phase::pull: pull_phase(ctx, *p, position, facing); return;
    case Phase::arrived: {
        arm_fall_protection();
        // From now on gravity is no longer filtered, so the player drops to the ground under fall
        // protection.
        state.phase = static_cast<std::uint8_t>(Phase::landing);
        zero_displacement(ctx);
        hide_line();
        const float health = p->f32(player_health);
        std::fprintf(stderr,
                     "JORVO_GRAPPLE state=complete moved=%.3f remaining=%.3f anchor_gap=%.3f flight_frames=%u "
                     "pull_frames=%u path_error=%.3f yaw_error=%.4f room=0x%08X health=%.3f reason=%s\n",
                     length(position - state.origin), length(state.destination - position),
                     length(state.anchor - position), static_cast<unsigned>(state.flight_frames), state.pull_frames,
                     state.path_error, state.yaw_error, p->u32(player_room), health,
                     state.native_contact ? "native_contact" : "resolved_endpoint");
        std::fprintf(stderr, "JORVO_GRAPPLE state=released reason=surface_contact health=%.3f\n", health);
        return;
    }
    case Phase::landing:
        // Landing waits for jorvo_grapple_finish_landing to see walkable ground. If the protection
        // has passed to another record or been dropped meanwhile, there is nothing to wait for.
        if (fall_protected_player.load() == state.player) {
            hide_line();
        } else {
            cancel();
        }
        return;
    case Phase::idle: return;
    }
    cancel();
}

} // namespace

// ------------------------------------------------------------- services

void set_services(const Services& s) { services = s; }

void handle_input(int player, std::uint16_t& buttons) {
    if (player < 0 || player >= player_count) {
        return;
    }
    const auto p = static_cast<std::size_t>(player);
    const bool fire = (buttons & fire_button) != 0;
    // The exchange gives the previous state, so a press is seen once however long the button stays
    // down.
    const bool was_held = fire_held[p].exchange(fire);
    const bool rising = fire && !was_held;
    const bool is_modern = modern();
    const std::uint8_t item = equipped_items[p].load();
    const bool owner = active_player.load() == player;
    if (rising && item == grapple_item) {
        std::fprintf(stderr, "JORVO_GRAPPLE_INPUT player=%d enabled=%u published_item=%u anchor_ready=%u active=%u\n",
                     player, is_modern ? 1u : 0u, static_cast<unsigned>(grapple_item),
                     aim_anchor_available.load() ? 1u : 0u, owner ? 1u : 0u);
    }
    if (is_modern && item == grapple_item) {
        // The cancel button is hidden from the game while this player's grapple is out, and is
        // passed through otherwise.
        if (owner && (buttons & cancel_button) != 0) {
            buttons = static_cast<std::uint16_t>(buttons & ~cancel_button);
            cancel_requested[p].store(true);
        }
        // With the modern grapple in hand the game does not see the fire button at all, pressed or
        // not, so its own item action cannot run beside this one.
        buttons = static_cast<std::uint16_t>(buttons & ~fire_button);
        if (fire) {
            if (rising && !owner) {
                fire_requested[p].store(true);
                std::fprintf(stderr, "JORVO_GRAPPLE state=requested player=%d\n", player);
            }
        } else if (!owner) {
            fire_requested[p].store(false);
        }
        return;
    }
    // The held mark is dropped while another item is in hand, so a button still down when the
    // grapple is drawn counts as a new press.
    fire_held[p].store(false);
    fire_requested[p].store(false);
}

bool active(int player) { return player >= 0 && player < player_count && player == active_player.load(); }

bool ready(int player) {
    // active_player is shared by all slots, so a grapple out for one player makes this false for
    // the others as well.
    return player >= 0 && player < player_count && modern() &&
           equipped_items[static_cast<std::size_t>(player)].load() == grapple_item && active_player.load() < 0;
}

// aim_anchor_available is a single flag written by slot 0's idle tick, whatever player is asked
// about.
bool aim_anchor_ready(int player) { return ready(player) && aim_anchor_available.load(); }

std::uint64_t player_update_count() { return player_updates.load(); }

bool consume_fall_damage_protection(std::uint32_t player) {
    // A match leaves the protection armed, so it can be asked repeatedly during one fall; it is
    // cleared at landing. A stale epoch clears it here.
    if (fall_protection_epoch.load() == qol::lifecycle_epoch()) {
        return player == fall_protected_player.load();
    }
    fall_protected_player.store(0);
    return false;
}

void publish_world_active(bool world_active) { XELU::setModernWorldActive(world_active); }

bool player_collision_bounds(std::uint8_t* rdram, std::uint32_t player, CollisionBounds& out) {
    const auto p = record(rdram, player, player_limit);
    if (!p) {
        return false;
    }
    const auto hand = record(rdram, p->u32(player_hand), hand_bounds_limit);
    if (!hand) {
        return false;
    }
    const auto floor = record(rdram, hand->u32(hand_floor), floor_limit);
    const auto ceiling = record(rdram, hand->u32(hand_ceiling), ceiling_limit);
    if (!floor || !ceiling) {
        return false;
    }
    const float y = p->f32(player_position + 4);
    const float ground = (floor->f32(0x1C) + floor->f32(0x40)) * 0.5f;
    const float top = ceiling->f32(0xAC);
    const float stand = hand->f32(hand_stand_height);
    // The player must stand between ground and ceiling and all values must be finite, or the
    // bounds are refused and out is left as it was. NaN fails these comparisons too.
    if (!std::isfinite(y) || !std::isfinite(ground) || !std::isfinite(top) || !std::isfinite(stand) ||
        !(ground <= y && y <= top) || !(stand > 0.0f)) {
        return false;
    }
    // With y 250, ground 90, top 260 and stand 165, the raw extents are 160 and 10. The lower one
    // is raised to the standing height 165, so a crouching or low player still gets room to stand;
    // the upper one is at least 1.
    CollisionBounds b{y - ground, top - y};
    if (stand > b.below) {
        b.below = stand;
    }
    if (b.above < 1.0f) {
        b.above = 1.0f;
    }
    out = b;
    return std::isfinite(b.below) && std::isfinite(b.above);
}

Vec3 watch_position(Vec3 position, Vec3 forward) {
    const float fl = length(forward);
    if (!usable_length(fl)) {
        return {position.x - 0.36f, position.y, position.z};
    }
    const Vec3 f = forward * (1.0f / fl);
    const auto down = [](Vec3 u) {
        const float ul = length(u);
        return usable_length(ul) ? u * (-0.77f / ul) : Vec3{};
    };
    // A level vector square to the view. For forward (0,0,1) the result is the position plus
    // (0.36, -0.77, 2): 2 ahead, 0.36 to the side and 0.77 down.
    const Vec3 r{-f.z, 0.0f, f.x};
    const float rl = length(r);
    if (usable_length(rl)) {
        const Vec3 side = r * (1.0f / rl);
        if (length(side) >= 0.99f) {
            return position + f * 2.0f - side * 0.36f + down(cross(side, f));
        }
    }
    // Looking straight up or down leaves no level side vector, so a fixed one along x is used.
    // Forward (0,1,0) gives the position plus (-0.36, 2, -0.77).
    return position + f * 2.0f + Vec3{-0.36f, 0.0f, 0.0f} + down(Vec3{0.0f, -f.z, f.y});
}

// Hides the line without touching the state; a running flight or pull draws it again at its next
// publication.
void invalidate_presentation() { hide_line(); }

void cancel() {
    // Callable in any phase. Fall protection and pending button requests are not part of State and
    // stay as they are.
    state = State{};
    aim_anchor_available.store(false);
    active_player.store(-1);
    hide_line();
}

aim::RayHit query_aim(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, Vec3& origin, Vec3& direction,
                      std::uint32_t& hand) {
    // The outputs are cleared first, so a failed lookup cannot leave the previous aim in them. A
    // failure at the room check still returns the camera's origin and direction with an empty hit.
    origin = {};
    direction = {};
    hand = 0;
    const auto p = record(rdram, player, player_limit);
    if (!p) {
        return {};
    }
    hand = p->u32(player_hand);
    if (!record(rdram, hand, hand_aim_limit)) {
        return {};
    }
    render::NativeCamera camera;
    if (!render::read_native_camera(rdram, ctx, player, camera)) {
        return {};
    }
    origin = from(camera.origin);
    direction = from(camera.direction);
    if (!record(rdram, camera.room, room_limit)) {
        return {};
    }
    return aim::cast_ray(rdram, ctx, player, origin, direction, aim_range, 1, 0, camera.room, 0);
}

void publish_state_line(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player) {
    render::NativeCamera camera;
    if (!render::read_native_camera(rdram, ctx, player, camera)) {
        hide_line();
        return;
    }
    const Vec3 eye = from(camera.origin);
    const bool flight = state.phase == static_cast<std::uint8_t>(Phase::flight);
    Vec3 start, end;
    if (flight) {
        // In flight the start stays where the hook was launched, so turning the view does not drag
        // the cable. After attachment it follows the camera.
        start = state.launch_start;
        end = state.cable_end;
    } else {
        const Vec3 w = watch_position(eye, from(camera.axis));
        Vec3 d = w - eye;
        const Vec3 a = state.anchor - eye;
        const float dl = length(d);
        const float al = length(a);
        float pc = 0.0f, sc = 0.0f;
        if (!usable_length(dl) || !usable_length(al)) {
            start = eye;
        } else {
            const Vec3 ahat = a * (1.0f / al);
            const float along = dot(d, ahat);
            // Close to the anchor the hand offset could reach past it and turn the cable round.
            // The start is held to half the eye's distance: with the anchor 3 away and the start 2
            // along, it moves back by 0.5 to 1.5.
            if (std::isfinite(along) && along > al / 2.0f) {
                d = d + ahat * (al / 2.0f - along);
            }
            start = eye + d;
            const float nl = length(state.normal);
            if (usable_length(nl)) {
                const Vec3 nhat = state.normal * (1.0f / nl);
                if (length(nhat) >= 0.99f) {
                    pc = dot(eye - state.anchor, nhat);
                    sc = dot(start - state.anchor, nhat);
                    // Also keeps the start in front of the surface plane, at no less than half the
                    // eye's own clearance. An eye 1.0 out with a start 0.1 out moves the start by
                    // 0.4, to 0.5.
                    if (std::isfinite(pc) && std::isfinite(sc) && pc > 0.0f && sc < pc / 2.0f) {
                        start = start + nhat * (pc / 2.0f - sc);
                    }
                }
            }
        }
        end = state.anchor;
        static std::uint32_t cable_lines = 0;
        const float gap = length(state.anchor - eye);
        if (trace_enabled() && cable_lines < 512 &&
            (state.pull_frames <= 2 || state.pull_frames % 10 == 0 || gap <= 2.0f)) {
            cable_lines += 1;
            std::fprintf(stderr,
                         "JORVO_GRAPPLE_CABLE pull_frames=%u remaining=%.4f segment=%.4f player_clearance=%.4f "
                         "start_clearance=%.4f start=%.4f,%.4f,%.4f anchor=%.4f,%.4f,%.4f\n",
                         state.pull_frames, gap, length(state.anchor - start), pc, sc, start.x, start.y, start.z,
                         state.anchor.x, state.anchor.y, state.anchor.z);
        }
    }
    XELU::ModernGrappleLine line;
    line.start[0] = start.x;
    line.start[1] = start.y;
    line.start[2] = start.z;
    line.end[0] = end.x;
    line.end[1] = end.y;
    line.end[2] = end.z;
    for (int i = 0; i < 3; ++i) {
        line.cameraPosition[i] = camera.origin[static_cast<std::size_t>(i)];
        line.cameraDirection[i] = camera.axis[static_cast<std::size_t>(i)];
    }
    line.visible = true;
    line.attached = !flight;
    // Each shot carries a new id, by which two cables with the same end points can be told apart.
    line.attachmentId = state.attachment_id;
    send_line(line);
}

// ------------------------------------------------------------- the hooks

// The hooks keep their C names; defined here, they see the grapple's own.

extern "C" void jorvo_grapple_apply_pull(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram == nullptr || ctx == nullptr) {
        return;
    }
    const auto player = static_cast<std::uint32_t>(ctx->r18);
    if (services.take_surface_report_request != nullptr && services.take_surface_report_request() != 0) {
        surface_report(rdram, ctx, player);
    }
    if (trace_enabled()) {
        player_trace(rdram, ctx, player);
    }
    Tick t;
    t.player = player;
    const auto p = record(rdram, player, player_limit);
    if (p) {
        const auto body = record(rdram, p->u32(player_body), body_limit, 1);
        // Without a readable body record the tick keeps index 4 and takes the early way out
        // further down.
        t.index = body ? body->u8(body_index) : 4;
        if (const auto hand = record(rdram, p->u32(player_hand), hand_item_limit, 1)) {
            t.item = hand->u8(hand_item);
        }
    }
    t.primary = t.index == 0;
    const bool is_modern = modern();
    const bool idle = state.phase == static_cast<std::uint8_t>(Phase::idle);
    // A ray for firing is cast just for slot 0, while idle and with the grapple in hand. Otherwise
    // t.usable stays false, which also keeps the fire step below from running.
    if (idle && t.primary && is_modern && t.item == grapple_item) {
        t.hit = query_aim(rdram, ctx, player, t.origin, t.direction, t.hand);
        t.usable = aim_usable(t.hit, t.origin);
        t.aimed = true;
        aim_trace(rdram, t, player_updates.load());
    }
    const jorvo::crosshair::Target target = jorvo::crosshair::npc_under_aim(rdram, ctx, player);
    bool ready_flag = false;
    if (is_modern) {
        // While idle the ready colour follows this tick's aim; during flight and pull no aim is
        // taken, so the owner's colour stays on by phase.
        ready_flag = t.aimed ? t.usable
                             : player == state.player && (state.phase == static_cast<std::uint8_t>(Phase::flight) ||
                                                          state.phase == static_cast<std::uint8_t>(Phase::pull));
    }
    jorvo::crosshair::update_colour(rdram, player, ready_flag, target);

    // Must come before any per-slot array is indexed. A grapple in progress still gets its active
    // tick, which ends it because such an index cannot be holding fire.
    if (t.index > 3) {
        if (state.phase != static_cast<std::uint8_t>(Phase::idle)) {
            active_tick(ctx, rdram, t);
        }
        return;
    }
    const auto a = static_cast<std::size_t>(t.index);
    bool reporting = false;
    if (t.primary) {
        player_updates.fetch_add(1);
        reporting = true;
    }
    equipped_items[a].store(t.item);
    // The request is taken even when this slot owns nothing, so an old press cannot cancel a later
    // grapple. In landing it is ignored, as the pull is already over.
    if (cancel_requested[a].exchange(false) && active_player.load() == t.index) {
        if (state.phase == static_cast<std::uint8_t>(Phase::landing)) {
            return;
        }
        std::fputs("JORVO_GRAPPLE state=cancel reason=input\n", stderr);
        cancel();
        return;
    }
    const bool holds_grapple = is_modern && t.item == grapple_item;
    if (holds_grapple) {
        // The order of tests matters: the request is taken once the aim is usable, so it stays
        // pending over ticks with nothing to hit.
        if (t.usable && fire_requested[a].exchange(false) && p) {
            fire(rdram, t, *p);
        }
    } else {
        fire_requested[a].store(false);
    }
    // Tested again after fire(), so a new shot gets its first flight tick at once, while a
    // rejected one is still idle and goes on to the report.
    if (state.phase != static_cast<std::uint8_t>(Phase::idle)) {
        active_tick(ctx, rdram, t);
        return;
    }
    if (reporting) {
        if (services.report_aim != nullptr) {
            const float origin[3] = {t.origin.x, t.origin.y, t.origin.z};
            services.report_aim(rdram, ctx, player, t.usable, origin, t.hit.position.data(), t.hit.normal.data());
        }
        aim_anchor_available.store(holds_grapple && t.usable);
        hide_line();
    }
}

extern "C" void jorvo_grapple_filter_gravity(std::uint8_t*, tolvak_context* ctx) {
    if (ctx == nullptr) {
        return;
    }
    // Gravity is dropped while the player hangs at the end point and on ticks where a pull step
    // was written. In flight and landing it acts as usual. This hook finds the player in r17, not
    // r18.
    const bool arrived = state.phase == static_cast<std::uint8_t>(Phase::arrived);
    const bool stepping = state.phase == static_cast<std::uint8_t>(Phase::pull) && state.step_pending;
    if ((arrived || stepping) && static_cast<std::uint32_t>(ctx->r17) == state.player) {
        ctx->f0.u32l = 0;
        ctx->f2.u32l = 0;
    }
}

extern "C" void jorvo_grapple_finish_landing(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram == nullptr || ctx == nullptr) {
        return;
    }
    const auto player = static_cast<std::uint32_t>(ctx->r18);
    jorvo::render::publish_native_camera(rdram, ctx, player);
    const auto phase = static_cast<Phase>(state.phase);
    if (player == state.player && (phase == Phase::flight || phase == Phase::pull)) {
        publish_state_line(rdram, ctx, player);
        // The attaching tick leaves pull_frames at 0 and has written no step, so the mark is
        // cleared from the first real pull tick on.
        if (phase == Phase::pull && state.pull_frames != 0) {
            state.step_pending = false;
        }
        return;
    }
    if (phase == Phase::flight || phase == Phase::pull || phase == Phase::arrived) {
        return;
    }
    // Reached when idle too: after a cancel in mid-air the player still has to be watched until
    // the ground is found.
    if (fall_protection_epoch.load() != jorvo::qol::lifecycle_epoch() || player != fall_protected_player.load()) {
        return;
    }
    const auto p = record(rdram, player, player_limit);
    if (!p) {
        return;
    }
    const float health = p->f32(player_health);
    const auto hand = record(rdram, p->u32(player_hand), hand_support_limit, 2);
    // Protection ends for a living player on walkable support. In the air, or with a health of
    // zero, it stays armed and is checked again next time.
    if (!(health > 0.0f) || !hand || (hand->u16(hand_support) & walkable_support) == 0) {
        return;
    }
    fall_protected_player.store(0);
    std::fprintf(stderr, "JORVO_GRAPPLE state=landed health=%.3f\n", health);
    // Frees the owner so that a new shot is possible. A fire button held since the last one makes
    // no new edge, so it has to be released and pressed again.
    if (player == state.player && phase == Phase::landing) {
        cancel();
    }
}

} // namespace jorvo::grapple
