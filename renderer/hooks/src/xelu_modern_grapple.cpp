// The modern render state store: the live camera, grapple line and world
// flag, and the 16 render-task slots that carry a captured state from the
// game thread that built a display list to the Gfx thread that interprets
// it.
//
// Lock order: lineMutex is the only lock here and nothing is called while it
// is held. taskEpoch is read without the lock by the renderer on every
// workload; it only grows, so an active task begun under an older epoch
// reads as empty once a reset or restore has happened.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

#include "xelu/hooks/modern_render_state.hpp"

namespace XELU {

namespace {

// Dropping the top three bits gives every alias of a list one key: 0x80123450 and 0xA0123450 both
// become 0x00123450.
constexpr uint32_t PhysicalMask = 0x1FFFFFFFu;

struct CapturedRenderTask {
    ModernRenderState state;
    uint64_t sequence = 0;    // 0: captured, not submitted yet.
    uint32_t displayList = 0; // Physical address, the slot's key; 0: free.
};

struct Store {
    std::mutex lineMutex;
    ModernGrappleLine line;
    // The counter lives outside the line because publishing overwrites the whole struct, revision
    // included.
    uint64_t lineRevision = 0;
    ModernCameraState camera;
    uint64_t cameraRevision = 0;
    std::atomic<bool> worldActive{false};
    std::array<CapturedRenderTask, 16> renderTasks{};
    // The previous pairs of the next capture.
    ModernCameraState lastCapturedCamera;
    ModernGrappleLine lastCapturedLine;
    // Starts at 1 so that a thread's epoch of 0, meaning no task, can never match it.
    std::atomic<uint64_t> taskEpoch{1};
};

constinit Store store;

// The Gfx thread's task; epoch 0: none.
thread_local ModernRenderState activeTask;
thread_local uint64_t activeTaskEpoch = 0;

// KSEG0, KSEG1 or below 0x20000000; 8-aligned; not physical 0.
bool accepted(uint32_t address) {
    // The mask test needs bits 29 and 30 clear, which admits 0x00000000-0x1FFFFFFF and
    // 0x80000000-0x9FFFFFFF; a top-bits value of 5 admits 0xA0000000-0xBFFFFFFF. 0xC0000000 fails
    // both.
    const bool segment = ((address & 0x60000000u) == 0) || ((address >> 29) == 5);
    return segment && (address % 8 == 0) && ((address & PhysicalMask) != 0);
}

// The source's fourth lane is ignored, so whatever a caller left there never enters a stored
// vector.
void copy3(float (&to)[4], const float (&from)[4]) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = 0.0f;
}

// The caller must hold lineMutex. Clearing the slots cannot reach the thread-local active tasks,
// so the epoch step is what makes those stale. The last captured pair goes too, so the next
// capture has no previous sample.
void forgetTasks() {
    store.renderTasks.fill(CapturedRenderTask{});
    store.lastCapturedCamera = {};
    store.lastCapturedLine = {};
    store.taskEpoch.fetch_add(1);
}

} // namespace

void setModernCameraState(const ModernCameraState& camera) {
    std::lock_guard lock(store.lineMutex);
    ModernCameraState& live = store.camera;
    // Must come before live.valid is overwritten below; likewise the old position and direction
    // move to the previous pair before the new ones land.
    live.hasPrevious = live.valid && camera.valid;
    copy3(live.previousPosition, live.position);
    copy3(live.previousDirection, live.direction);
    copy3(live.position, camera.position);
    copy3(live.direction, camera.direction);
    live.valid = camera.valid;
    live.revision = ++store.cameraRevision;
}

ModernCameraState getModernCameraState() {
    std::lock_guard lock(store.lineMutex);
    return store.camera;
}

void setModernGrappleLine(const ModernGrappleLine& line) {
    std::lock_guard lock(store.lineMutex);
    store.line = line;
    // Replaces the revision the caller's struct brought along with the assignment above.
    store.line.revision = ++store.lineRevision;
}

ModernGrappleLine getModernGrappleLine() {
    std::lock_guard lock(store.lineMutex);
    return store.line;
}

void setModernWorldActive(bool active) { store.worldActive.store(active); }

bool getModernWorldActive() { return store.worldActive.load(); }

ModernRenderState getModernRenderState() {
    std::lock_guard lock(store.lineMutex);
    ModernRenderState state;
    state.cameraState = store.camera;
    state.grappleLine = store.line;
    // The flag's setter does not take the mutex, so the flag may be newer than the camera and line
    // copied here.
    state.worldActive = store.worldActive.load();
    return state;
}

ModernGrappleLine interpolateModernGrappleLine(const ModernGrappleLine& line, float factor) {
    ModernGrappleLine result = line;
    // The finite check has to precede the clamp, which would let a NaN through into every
    // coordinate.
    if (!line.visible || !line.hasPrevious || !std::isfinite(factor)) {
        return result;
    }

    const float t = std::clamp(factor, 0.0f, 1.0f);
    for (int i = 0; i < 3; i++) {
        // With a previous value of 2, a current value of 6 and t = 0.25, this gives 2 * 0.75 + 6 *
        // 0.25 = 3.
        result.start[i] = line.previousStart[i] * (1.0f - t) + line.start[i] * t;
        result.end[i] = line.previousEnd[i] * (1.0f - t) + line.end[i] * t;
    }

    result.start[3] = 0.0f;
    result.end[3] = 0.0f;
    return result;
}

bool captureModernRenderTask(uint32_t displayList, const ModernRenderState& state) {
    if (!accepted(displayList)) {
        return false;
    }

    const uint32_t key = displayList & PhysicalMask;
    std::lock_guard lock(store.lineMutex);
    CapturedRenderTask* free = nullptr;
    // The scan goes on after a free slot is found, since the same list may still sit in a later
    // slot and must cause a refusal.
    for (CapturedRenderTask& slot : store.renderTasks) {
        if (slot.displayList == key) {
            return false;
        }

        if ((free == nullptr) && (slot.displayList == 0)) {
            free = &slot;
        }
    }

    if (free == nullptr) {
        return false;
    }

    free->sequence = 0;
    free->displayList = key;
    free->state = state;

    // The previous pairs are the previous capture's, one game frame earlier.
    ModernCameraState& camera = free->state.cameraState;
    // Whatever previous pair the passed state held, which for a live state is the last
    // publication's, is overwritten here.
    const ModernCameraState& lastCamera = store.lastCapturedCamera;
    copy3(camera.previousPosition, lastCamera.position);
    copy3(camera.previousDirection, lastCamera.direction);
    camera.hasPrevious = lastCamera.valid && state.cameraState.valid;

    ModernGrappleLine& line = free->state.grappleLine;
    const ModernGrappleLine& lastLine = store.lastCapturedLine;
    copy3(line.previousStart, lastLine.start);
    copy3(line.previousEnd, lastLine.end);
    // Both samples must belong to the same nonzero attachment; otherwise blending would sweep the
    // line from one shot's ends to another's.
    line.hasPrevious = state.grappleLine.visible && (state.grappleLine.attachmentId != 0) && lastLine.visible &&
                       (lastLine.attachmentId == state.grappleLine.attachmentId);

    // Reached only on success, so a refused capture leaves the baseline for the next one as it
    // was.
    store.lastCapturedCamera = camera;
    store.lastCapturedLine = line;
    return true;
}

bool submitModernRenderTask(uint64_t sequence, uint32_t displayList) {
    if (!accepted(displayList) || (sequence == 0)) {
        return false;
    }

    const uint32_t key = displayList & PhysicalMask;
    std::lock_guard lock(store.lineMutex);
    // All slots are checked before any is bound, because the sequence may be held by another
    // list's slot.
    for (const CapturedRenderTask& slot : store.renderTasks) {
        if (slot.sequence == sequence) {
            return false;
        }
    }

    for (CapturedRenderTask& slot : store.renderTasks) {
        // Free slots also have sequence 0, but their list address is 0 and an accepted key never
        // is, so they cannot match.
        if ((slot.displayList == key) && (slot.sequence == 0)) {
            slot.sequence = sequence;
            return true;
        }
    }

    return false;
}

bool beginModernRenderTask(uint64_t sequence, uint32_t displayList) {
    // Runs before the checks, so a refused begin leaves the thread with the empty state rather
    // than the previous task's.
    endModernRenderTask();
    if (!accepted(displayList) || (sequence == 0)) {
        return false;
    }

    const uint32_t key = displayList & PhysicalMask;
    std::lock_guard lock(store.lineMutex);
    for (CapturedRenderTask& slot : store.renderTasks) {
        if ((slot.displayList == key) && (slot.sequence == sequence)) {
            activeTask = slot.state;
            // Read under the mutex that a reset also holds, so the copied state and its epoch
            // belong together.
            activeTaskEpoch = store.taskEpoch.load();
            // From here on the same list address can be captured again, even while this thread
            // still uses its copy.
            slot = CapturedRenderTask{};
            return true;
        }
    }

    return false;
}

void endModernRenderTask() {
    activeTask = ModernRenderState{};
    activeTaskEpoch = 0;
}

ModernRenderState getModernTaskRenderState() {
    // Without a task this compares at least 1 with 0. After a reset the epochs differ as well, so
    // no lock is needed to notice it.
    if (store.taskEpoch.load() == activeTaskEpoch) {
        return activeTask;
    }

    return {};
}

void resetModernRenderTasks() {
    std::lock_guard lock(store.lineMutex);
    forgetTasks();
}

void restoreModernRenderState(const ModernRenderState& state) {
    std::lock_guard lock(store.lineMutex);
    ModernCameraState& camera = store.camera;
    const ModernCameraState& savedCamera = state.cameraState;
    copy3(camera.position, savedCamera.position);
    copy3(camera.direction, savedCamera.direction);
    copy3(camera.previousPosition, savedCamera.previousPosition);
    copy3(camera.previousDirection, savedCamera.previousDirection);
    camera.valid = savedCamera.valid;
    camera.hasPrevious = false;
    // The saved revision is ignored and the counter moves on, so a restored camera still shows up
    // as a change.
    camera.revision = ++store.cameraRevision;

    ModernGrappleLine& line = store.line;
    const ModernGrappleLine& savedLine = state.grappleLine;
    copy3(line.start, savedLine.start);
    copy3(line.end, savedLine.end);
    copy3(line.cameraPosition, savedLine.cameraPosition);
    copy3(line.cameraDirection, savedLine.cameraDirection);
    line.visible = savedLine.visible;
    line.attached = savedLine.attached;
    line.attachmentId = savedLine.attachmentId;
    copy3(line.previousStart, savedLine.previousStart);
    copy3(line.previousEnd, savedLine.previousEnd);
    // The previous ends were copied, but with this flag false interpolation returns the line
    // unchanged.
    line.hasPrevious = false;
    line.revision = ++store.lineRevision;

    // Stored while the mutex is held, so getModernRenderState cannot copy its state halfway
    // through a restore.
    store.worldActive.store(state.worldActive);
    forgetTasks();
}

} // namespace XELU
