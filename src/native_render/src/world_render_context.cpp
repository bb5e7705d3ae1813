// The state a graphics task carries to the renderer, taken when the game
// finishes building the task: the live camera and grapple line, whether a
// world is being played, and the matrix that anchors modern lighting; and the
// player's camera as the gameplay code reads and publishes it.
#include <atomic>
#include <cstdio>
#include <optional>

#include "jorvo/game_records/game_records.hpp"
#include "jorvo/native_render/native_render.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "render_tags.hpp"
#include "xelu/hooks/modern_render_state.hpp"

namespace {
// Capture failures seen; the first eight are reported.
std::atomic<std::uint32_t> reports{0};
} // namespace

namespace jorvo::render {

namespace {

std::atomic<CameraQuery> camera_query{nullptr};

// The player record's camera-state (body) record and, in it, the camera slot.
constexpr std::uint32_t player_body = 0x6C;
constexpr std::uint32_t body_camera_slot = 0x182;

} // namespace

void set_camera_query(CameraQuery query) { camera_query.store(query); }

bool read_native_camera(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, NativeCamera& out) {
    out = NativeCamera{};
    const CameraQuery query = camera_query.load();
    if (query == nullptr) {
        return false;
    }
    return query(rdram, ctx, player, out);
}

void publish_native_camera(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player) {
    if (rdram == nullptr) {
        return;
    }
    const std::optional<GuestRecord> record = GuestRecord::kseg0(rdram, player, 0x70);
    if (!record) {
        return;
    }
    const std::optional<GuestRecord> body = GuestRecord::kseg0(rdram, record->u32(player_body), 0x183);
    if (!body || body->u8(body_camera_slot) != 0) {
        return; // Only the player on camera slot 0 is published.
    }
    NativeCamera camera;
    const bool valid = read_native_camera(rdram, ctx, player, camera);
    XELU::ModernCameraState state;
    for (int i = 0; i < 3; i++) {
        state.position[i] = camera.origin[i];
        state.direction[i] = camera.direction[i];
    }
    state.valid = valid;
    XELU::setModernCameraState(state);
}

} // namespace jorvo::render

extern "C" void jorvo_capture_render_task(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace jorvo::render::tags;
    if (rdram == nullptr) {
        return;
    }
    const auto task = static_cast<std::uint32_t>(ctx->r17);
    const std::optional<jorvo::GuestRecord> record = jorvo::GuestRecord::kseg0(rdram, task, 64);
    if (!record) {
        return;
    }
    // The task prologue that closed the task's arena.
    const std::uint32_t list = record->u32(task_data_ptr);
    const std::uint32_t size = record->u32(task_data_size);
    const std::uint32_t physical = tolvak::physical_address(list);
    const bool usable = physical != 0 && size != 0 && size % 8 == 0 && size <= tolvak::guest_writable_size - physical;

    // The line shows only while a world is played.
    XELU::ModernRenderState state = XELU::getModernRenderState();
    state.grappleLine.visible = state.grappleLine.visible && state.worldActive;
    state.captured = true;
    state.anchorMatrixAddress = 0;
    const std::optional<jorvo::GuestRecord> frame =
        jorvo::GuestRecord::kseg0(rdram, tolvak::read_u32(rdram, world_frame_address), world_frame_size);
    if (frame) {
        const std::uint32_t owner = frame->u32(world_owner_offset);
        if (in_rdram(owner, 64) && owner % 8 == 0) {
            // The matrix the renderer reads for the world owner in this task:
            // its float copy when it was tagged in float form.
            state.anchorMatrixAddress = tolvak::physical_address(jorvo_render_matrix_address(task, owner));
        }
    }

    if (usable && XELU::captureModernRenderTask(list, state)) {
        return;
    }
    if (reports.fetch_add(1) <= 7) {
        std::fprintf(stderr, "JORVO_RENDER_TASK capture_failed task=%08X dl=%08X size=%u\n", task, list, size);
        std::fflush(stderr);
    }
}
