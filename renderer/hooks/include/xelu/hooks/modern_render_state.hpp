#pragma once

// The game's "modern" render state and the store through which host code
// hands it to the renderer: the player's camera, the grapple cable line,
// whether the game world is active, and the matrix that anchors modern
// lighting. Each graphics task carries the state that was live when the game
// built its display list: captured under the list's address at the end of
// the game's draw routine, bound to the task's submission sequence when the
// game submits it, and made the Gfx thread's active task while the renderer
// interprets the list.
//
// Positions and directions are three floats in a 16-byte four-lane vector
// whose fourth lane is 0. An empty state has every field zero or false.
//
// Threads: every operation may be called from any thread. One mutex guards
// the live camera and line and the 16 task slots; the world flag is atomic;
// the active task is the calling thread's own. A failure to lock the mutex
// throws std::system_error and changes nothing.

#include <cstdint>

namespace XELU {

struct ModernCameraState {
    alignas(16) float position[4] = {};
    alignas(16) float direction[4] = {}; // Not necessarily unit length.
    // The previous publication's (live state) or the previous capture's
    // (captured state) camera.
    alignas(16) float previousPosition[4] = {};
    alignas(16) float previousDirection[4] = {};
    uint64_t revision = 0; // 0 before the first publication.
    bool valid = false;
    bool hasPrevious = false;
};

struct ModernGrappleLine {
    alignas(16) float start[4] = {};
    alignas(16) float end[4] = {};
    alignas(16) float cameraPosition[4] = {};
    alignas(16) float cameraDirection[4] = {};
    bool visible = false;  // The only flag the store and the renderer test.
    bool attached = false; // Carried, never interpreted here.
    uint64_t revision = 0;
    uint64_t attachmentId = 0; // The grapple shot the line belongs to; 0: none.
    // The previous capture's ends.
    alignas(16) float previousStart[4] = {};
    alignas(16) float previousEnd[4] = {};
    bool hasPrevious = false;
};

struct ModernRenderState {
    ModernCameraState cameraState;
    ModernGrappleLine grappleLine;
    bool worldActive = false;
    uint32_t anchorMatrixAddress = 0; // Physical RDRAM address (low 29 bits); 0: none.
    bool captured = false;            // Only a state the capture hook filled.
};

// The live state. Publishing the camera uses only its position, direction
// and valid flag; the stored camera's values become the previous pair (kept
// only when both are valid). Publishing the line stores every field as
// given. Each publication takes the next revision of its own counter.
void setModernCameraState(const ModernCameraState& camera);
ModernCameraState getModernCameraState();
void setModernGrappleLine(const ModernGrappleLine& line);
ModernGrappleLine getModernGrappleLine();
void setModernWorldActive(bool active);
bool getModernWorldActive();
// The live camera, line and world flag, not captured and without an anchor.
ModernRenderState getModernRenderState();

// The line at `factor` between its previous sample (0) and this one (1),
// clamped to that range; a hidden line, one without a previous sample or a
// factor that is not finite comes back unchanged. Touches only its
// arguments.
ModernGrappleLine interpolateModernGrappleLine(const ModernGrappleLine& line, float factor);

// Render tasks: one of 16 slots per display list, keyed by the list's
// physical address. A display-list address is accepted when it lies in
// KSEG0, KSEG1 or below 0x20000000, is a multiple of 8 and its physical
// address is not 0. Every refusal is a false result and changes nothing.
//
// Stores the state under the list's address, its previous camera and line
// being those of the previous successful capture. Refused: a list already
// held in a slot, or all 16 slots taken (slots are never evicted).
bool captureModernRenderTask(uint32_t displayList, const ModernRenderState& state);
// Binds a submission sequence (never 0) to the first slot of the list that
// has none. Refused: a sequence already bound, or no such slot.
bool submitModernRenderTask(uint64_t sequence, uint32_t displayList);
// Ends the calling thread's active task, then makes the slot bound to both
// the list and the sequence its active task and frees the slot.
bool beginModernRenderTask(uint64_t sequence, uint32_t displayList);
void endModernRenderTask();
// The calling thread's active task's state; the empty state when it has
// none or its task went stale through a reset or restore.
ModernRenderState getModernTaskRenderState();
// Forgets every render task, and makes every thread's active task stale; the
// live state stays.
void resetModernRenderTasks();
// Replaces the live camera, line and world flag from a saved state (their
// previous pairs dropped, new revisions), then forgets every render task as
// a reset does.
void restoreModernRenderState(const ModernRenderState& state);

} // namespace XELU
