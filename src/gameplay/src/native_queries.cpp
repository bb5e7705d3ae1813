// The host's queries into the game and their capture hooks. The capture
// record of the query in flight is published through a thread-local pointer
// for the duration of the game call; every hook acts only for the record's
// own context and kind, so game calls on any other context run in full.
#include "jorvo/gameplay/native_queries.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::native {

namespace {

// The game's routines the queries run.
constexpr std::uint32_t aim_routine = 0x8006832C;
constexpr std::uint32_t ammunition_routine = 0x80063D38;
constexpr std::uint32_t equipment_routine = 0x800707B4;
constexpr std::uint32_t text_service = 0x80087100;
constexpr std::uint32_t objectives_entry = 0x80031068;

// A caller's stack pointer at this minimum still puts the private stack at 0x800003C0, inside
// KSEG0.
constexpr std::uint32_t lowest_caller_stack = 0x80000400;
// The private stack lies this far below the caller's.
constexpr std::uint32_t stack_gap = 64;
// Caps the output span, and with it the declared count, so the table size of 8 bytes per entry
// stays at 512 or less and cannot overflow.
constexpr std::size_t most_objectives = 64;
constexpr float largest_coordinate = 1000000.0f;
constexpr float smallest_lens_value = 0.000001f;

// Keeps hooks apart: a text hook reached during a camera query finds no capture and leaves the
// game's code alone.
enum class Kind : std::uint8_t {
    camera = 0,
    text = 1,
    objectives = 2
};

// Shared between a query and the hooks that fire inside its game call. It lives on the query's
// stack and borrows the output through `camera` or `objectives`, so it must not outlast the call.
struct Capture {
    const tolvak_context* context = nullptr;
    Kind kind = Kind::camera;
    render::NativeCamera* camera = nullptr;
    bool result = false;
    std::span<Objective> objectives{};
    // `declared` is the game's count, `captured` the number stored so far. `overflow` is not reset
    // once set, and it fails the whole query.
    std::uint32_t declared = 0;
    std::uint32_t table = 0;
    std::uint32_t captured = 0;
    bool overflow = false;
};

// Per thread, so a query on one thread is invisible to hooks running on another.
thread_local Capture* active = nullptr;

// The record is in flight while this lives; the previous one comes back on
// every exit, an exception's included.
class InFlight {
public:
    // Saving the previous pointer lets captures nest.
    explicit InFlight(Capture& capture) : previous_(active) { active = &capture; }
    ~InFlight() { active = previous_; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    Capture* previous_;
};

// Returns the record only if the hook runs on the query's own context and for its kind, and null
// otherwise. The hooks below rely on this to tell a host query from the game's own call.
Capture* in_flight(const tolvak_context* ctx, Kind kind) {
    Capture* capture = active;
    return capture != nullptr && ctx != nullptr && capture->context == ctx && capture->kind == kind ? capture : nullptr;
}

// At least `bytes` bytes of RDRAM from the KSEG0 address on.
bool in_rdram(std::uint32_t address, std::uint32_t bytes) { return GuestRecord::kseg0_fits(address, bytes, 1); }

// The finite test comes first because it rejects NaN and infinity whatever the limit.
bool bounded(float value, float limit) { return std::isfinite(value) && std::fabs(value) <= limit; }

// The floats of the camera and body records the aim routine reads.
bool aim_inputs_sane(const GuestRecord& camera, const GuestRecord& body) {
    // These three only have to be finite; the next group is also limited in magnitude.
    for (const std::uint32_t offset : {0x10u, 0x14u, 0x18u}) {
        if (!std::isfinite(camera.f32(offset))) {
            return false;
        }
    }
    for (const std::uint32_t offset : {0x34u, 0x38u, 0x78u, 0x7Cu}) {
        if (!bounded(camera.f32(offset), largest_coordinate)) {
            return false;
        }
    }
    // These values must be strictly positive as well as bounded: zero, negatives and anything
    // below 0.000001 are refused.
    for (const std::uint32_t offset : {0x4Cu, 0x68u, 0x6Cu}) {
        const float value = camera.f32(offset);
        if (!std::isfinite(value) || value < smallest_lens_value || value > largest_coordinate) {
            return false;
        }
    }
    return bounded(body.f32(0x24), largest_coordinate) && bounded(body.f32(0x28), largest_coordinate);
}

} // namespace

// Builds a separate context so that queries leave the caller's registers alone. A null pointer, or
// a stack pointer that is misaligned or out of range, returns before stack_ is assigned.
Queries::Queries(std::uint8_t* rdram, const tolvak_context* caller) : rdram_(rdram) {
    if (rdram == nullptr || caller == nullptr) {
        return;
    }
    const auto sp = static_cast<std::uint32_t>(caller->r29);
    if (sp % 8 != 0 || sp < lowest_caller_stack || sp > tolvak::rdram_end) {
        return;
    }
    stack_ = sp - stack_gap;
    context_.status_reg = caller->status_reg;
    context_.mips3_float_mode = caller->mips3_float_mode;
    // Must point into this object's own registers. With the MIPS III float mode off, odd float
    // registers are the upper halves of the even ones. A copied object would still point into the
    // old one, so keep it where it was built.
    context_.f_odd = context_.mips3_float_mode != 0 ? &context_.f1.u32l : &context_.f0.u32h;
}

// Resets the stack pointer for each call. Argument registers must be set beforehand and the result
// is read from context_.r2 afterwards; other registers keep what earlier queries left in them.
void Queries::call(std::uint32_t routine) {
    context_.r29 = tolvak::sign_extend(stack_);
    get_function(static_cast<std::int32_t>(routine))(rdram_, &context_);
}

// Checks the records the aim routine will read, runs it, and takes the view from
// jorvo_capture_camera_query, which fires inside the call. On failure `out` is left in its default
// state.
bool Queries::camera(std::uint32_t player, render::NativeCamera& out) {
    out = render::NativeCamera{};
    if (!usable()) {
        return false;
    }
    const std::optional<GuestRecord> record = GuestRecord::kseg0(rdram_, player, 0x70);
    if (!record) {
        return false;
    }
    // Byte 0x182 of the body picks one of four camera pointers, four bytes apart: slot 2 reads
    // address::cameras + 8. Larger values are refused before they index past the fourth.
    const std::optional<GuestRecord> body = GuestRecord::kseg0(rdram_, record->u32(0x6C), 0x185);
    if (!body || body->u8(0x182) > 3) {
        return false;
    }
    const std::uint32_t slot = body->u8(0x182);
    const std::optional<GuestRecord> camera =
        GuestRecord::kseg0(rdram_, tolvak::read_u32(rdram_, address::cameras + 4 * slot), 0xF8);
    if (!camera || !aim_inputs_sane(*camera, *body)) {
        return false;
    }
    Capture capture;
    capture.context = &context_;
    capture.kind = Kind::camera;
    capture.camera = &out;
    context_.r4 = tolvak::sign_extend(player);
    {
        const InFlight flight(capture);
        call(aim_routine);
    }
    // Stays false if the hook did not run or rejected the values. The hook may already have
    // written some of them, so `out` is cleared again.
    if (!capture.result) {
        out = render::NativeCamera{};
        return false;
    }
    // The room comes from the camera record, since the hook captures only origin, axis and
    // direction.
    out.room = camera->u32(0xF4);
    return true;
}

// False means either that the input was refused or that the game answered zero; callers cannot
// tell the two apart.
bool Queries::ammo(std::uint32_t body, std::uint8_t item) {
    if (!usable() || !GuestRecord::kseg0(rdram_, body, 0x410) || item >= address::item_count) {
        return false;
    }
    const std::uint32_t record = address::item_table + address::item_record_size * item;
    if (tolvak::read_u8(rdram_, record + 0x80) > 31) {
        return false;
    }
    // The halfword at +2 is checked as an item number only when the byte at +4 is nonzero;
    // otherwise it is ignored.
    if (tolvak::read_u8(rdram_, record + 4) != 0 && tolvak::read_u16(rdram_, record + 2) >= address::item_count) {
        return false;
    }
    context_.r4 = tolvak::sign_extend(body);
    context_.r5 = item;
    call(ammunition_routine);
    return static_cast<std::uint32_t>(context_.r2) != 0;
}

// Unlike ammo, this does not range-check `item` before passing it to the game.
bool Queries::equipment(std::uint32_t body, std::uint8_t item) {
    if (!usable() || !GuestRecord::kseg0(rdram_, body, 0x174, 2)) {
        return false;
    }
    context_.r4 = tolvak::sign_extend(body);
    context_.r5 = item;
    context_.r6 = 1;
    call(equipment_routine);
    return static_cast<std::uint32_t>(context_.r2) != 0;
}

// Returns the guest address of the text, or 0 on failure. Only the first byte is known to be in
// RDRAM, so a reader must bound its own scan, as read_text does in the objectives code.
std::uint32_t Queries::text(std::uint16_t resource) {
    if (!usable()) {
        return 0;
    }
    Capture capture;
    capture.context = &context_;
    capture.kind = Kind::text;
    context_.r4 = resource;
    {
        const InFlight flight(capture);
        call(text_service);
    }
    const auto text = static_cast<std::uint32_t>(context_.r2);
    return in_rdram(text, 1) ? text : 0;
}

// Fills `out` from the front and sets `count` only on success; on failure `out` may hold partial
// entries. The span must hold all the entries the game declares, not just those the caller wants.
bool Queries::objectives(std::span<Objective> out, std::size_t& count) {
    count = 0;
    if (out.size() > most_objectives || !usable()) {
        return false;
    }
    const std::uint32_t declared = tolvak::read_u16(rdram_, address::objective_count);
    if (out.size() < declared) {
        return false;
    }
    const std::uint32_t table = tolvak::read_u32(rdram_, address::objective_table);
    if (table % 4 != 0) {
        return false;
    }
    // An empty list is a success and needs no game call, though the table pointer must still be
    // aligned.
    if (declared == 0) {
        return true;
    }
    if (!in_rdram(table, 8 * declared)) {
        return false;
    }
    Capture capture;
    capture.context = &context_;
    capture.kind = Kind::objectives;
    capture.objectives = out;
    capture.declared = declared;
    capture.table = table;
    // The context may hold leftovers from an earlier query, so each register this entry starts
    // from is set explicitly.
    context_.r3 = 1;
    context_.r4 = 0;
    context_.r5 = 1;
    {
        const InFlight flight(capture);
        call(objectives_entry);
    }
    // Cross-checks the hook against the game: if five entries were captured but the routine
    // returned six, the list is incomplete and is rejected.
    if (capture.overflow || capture.captured != static_cast<std::uint32_t>(context_.r2)) {
        return false;
    }
    count = capture.captured;
    return true;
}

// One-shot form with a fresh Queries object; `ctx` supplies the stack position and float mode and
// is not modified.
bool read_camera(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, render::NativeCamera& out) {
    Queries queries(rdram, ctx);
    return queries.camera(player, out);
}

} // namespace jorvo::native

using jorvo::native::Capture;
using jorvo::native::Kind;

extern "C" {

std::uint32_t jorvo_camera_query_active(tolvak_context* ctx) {
    return jorvo::native::in_flight(ctx, Kind::camera) != nullptr ? 1 : 0;
}

// Returns 0 for the game's own calls and 1 for a host query, even when capturing fails. A failed
// capture leaves `result` false, which makes Queries::camera return false.
std::uint32_t jorvo_capture_camera_query(std::uint8_t* rdram, tolvak_context* ctx) {
    Capture* capture = jorvo::native::in_flight(ctx, Kind::camera);
    if (capture == nullptr) {
        return 0;
    }
    // The aim routine's frame: origin, direction and the aim matrix's first
    // column (rows 12 bytes apart).
    const std::optional<jorvo::GuestRecord> frame =
        jorvo::GuestRecord::kseg0(rdram, static_cast<std::uint32_t>(ctx->r29), 0xAC);
    if (rdram == nullptr || !frame) {
        return 1;
    }
    jorvo::render::NativeCamera& camera = *capture->camera;
    bool finite = true;
    for (std::uint32_t i = 0; i < 3; ++i) {
        camera.origin[i] = frame->f32(0x48 + 4 * i);
        // The matrix column is read at 0x90, 0x9C and 0xA8; the last float ends at 0xAC, exactly
        // the frame size checked above.
        camera.axis[i] = frame->f32(0x90 + 12 * i);
        camera.direction[i] = frame->f32(0x58 + 4 * i);
        finite = finite && std::isfinite(camera.origin[i]) && std::isfinite(camera.axis[i]) &&
                 std::isfinite(camera.direction[i]);
    }
    // An all-zero direction is finite but points nowhere, so it is refused too.
    const bool aimed = camera.direction[0] != 0.0f || camera.direction[1] != 0.0f || camera.direction[2] != 0.0f;
    capture->result = finite && aimed;
    return 1;
}

std::uint32_t jorvo_text_query_active(tolvak_context* ctx) {
    return jorvo::native::in_flight(ctx, Kind::text) != nullptr ? 1 : 0;
}

// Returns 1 for a misaligned or out-of-range word. It takes no context, so the answer is the same
// inside and outside a query.
std::uint32_t jorvo_query_invalid_word(std::uint32_t address) {
    return address % 4 == 0 && jorvo::native::in_rdram(address, 4) ? 0 : 1;
}

// Checks base r3 plus offset r2 for a text query and reports 0 for other calls, so their addresses
// are not judged here.
std::uint32_t jorvo_text_query_invalid_span(tolvak_context* ctx) {
    if (jorvo::native::in_flight(ctx, Kind::text) == nullptr) {
        return 0;
    }
    const auto base = static_cast<std::uint32_t>(ctx->r3);
    const auto offset = static_cast<std::uint32_t>(ctx->r2);
    if (!jorvo::native::in_rdram(base, 1)) {
        return 1;
    }
    // Comparing with the space left avoids a wrapping sum. For a base 16 bytes before the end,
    // offset 15 passes and 16 does not.
    return offset < tolvak::rdram_end - base ? 0 : 1;
}

// Stores one objective each time it fires during an objectives query, in firing order.
void jorvo_capture_objective(std::uint8_t* rdram, tolvak_context* ctx) {
    Capture* capture = jorvo::native::in_flight(ctx, Kind::objectives);
    if (capture == nullptr || rdram == nullptr) {
        return;
    }
    const auto index = static_cast<std::uint32_t>(ctx->r5);
    // The index guards the game's table, the captured count guards the output span. Failing either
    // drops the entry and marks the query failed.
    if (index >= capture->declared || capture->captured >= capture->declared) {
        capture->overflow = true;
        return;
    }
    const std::uint32_t entry = capture->table + 8 * index;
    // Slots follow the captured count, not the index: if the game skips index 1, index 2 lands in
    // slot 1 and no gap is left.
    jorvo::native::Objective& objective = capture->objectives[capture->captured];
    objective.number = static_cast<std::int16_t>(tolvak::read_u16(rdram, entry));
    // Only the low four bits are the status: 0x0012 gives 2.
    objective.status = static_cast<std::uint8_t>(tolvak::read_u16(rdram, entry + 2) & 0xF);
    objective.text = tolvak::read_u16(rdram, entry + 4);
    capture->captured += 1;
}

} // extern "C"
