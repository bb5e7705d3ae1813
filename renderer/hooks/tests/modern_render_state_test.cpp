// The modern render state store: the refusals of its render tasks, the
// previous pairs of captures and publications, the line's interpolation and
// restore, as one table of cases each run on a fresh store; and the three
// threads that share it in the program (a game thread capturing and
// submitting, the Gfx thread beginning, reading and ending, a thread
// resetting), where every state the Gfx thread reads must be empty or the
// one captured for its sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xelu/hooks/modern_render_state.hpp"

namespace XELU {
namespace {

// Every field of a state, for whole comparisons.
std::string describe(const float (&v)[4]) {
    // std::to_string prints six decimals, so two floats closer than that can give the same text.
    // In return a NaN compares equal to itself here, which it would not with ==.
    return "(" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
           std::to_string(v[3]) + ")";
}

// The revision is part of the text, so an expected camera must carry the store's revision before
// it can match a published one.
std::string describe(const ModernCameraState& c) {
    return "camera{" + describe(c.position) + describe(c.direction) + describe(c.previousPosition) +
           describe(c.previousDirection) + " rev=" + std::to_string(c.revision) + " valid=" + std::to_string(c.valid) +
           " prev=" + std::to_string(c.hasPrevious) + "}";
}

// Covers the previous pair even when hasPrevious is 0, so leftovers in unused fields still make
// two lines differ.
std::string describe(const ModernGrappleLine& l) {
    return "line{" + describe(l.start) + describe(l.end) + describe(l.cameraPosition) + describe(l.cameraDirection) +
           " visible=" + std::to_string(l.visible) + " attached=" + std::to_string(l.attached) +
           " rev=" + std::to_string(l.revision) + " id=" + std::to_string(l.attachmentId) + describe(l.previousStart) +
           describe(l.previousEnd) + " prev=" + std::to_string(l.hasPrevious) + "}";
}

std::string describe(const ModernRenderState& s) {
    return describe(s.cameraState) + describe(s.grappleLine) + " world=" + std::to_string(s.worldActive) +
           " anchor=" + std::to_string(s.anchorMatrixAddress) + " captured=" + std::to_string(s.captured);
}

// The fourth component is set to zero as well, because describe prints all four and a leftover
// there would break a comparison.
void set3(float (&v)[4], float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = 0.0f;
}

// A captured state told apart by n.
ModernRenderState captured(float n, bool valid = true) {
    // captured(1) has position (1,2,3), direction (0,0,-1) and anchor 0x100000 + 1 * 64 =
    // 0x100040; captured(2) has anchor 0x100080. The grapple line and the revisions keep their
    // defaults.
    ModernRenderState s;
    set3(s.cameraState.position, n, n + 1, n + 2);
    set3(s.cameraState.direction, 0, 0, -n);
    s.cameraState.valid = valid;
    s.worldActive = true;
    s.anchorMatrixAddress = 0x100000u + static_cast<uint32_t>(n) * 64;
    s.captured = true;
    return s;
}

// The line runs from (n,0,0) to (n,10,0), so n alone tells two lines apart. The attachment id is
// what marks two captures as the same shot.
ModernGrappleLine line(float n, uint64_t attachment, bool visible = true) {
    ModernGrappleLine l;
    set3(l.start, n, 0, 0);
    set3(l.end, n, 10, 0);
    set3(l.cameraPosition, n, 1, 1);
    set3(l.cameraDirection, 0, 0, 1);
    l.visible = visible;
    l.attached = true;
    l.attachmentId = attachment;
    return l;
}

// Captures and begins the task of `list`, returning the state the Gfx
// thread then reads.
ModernRenderState pass(uint32_t list, const ModernRenderState& state, uint64_t sequence) {
    // These are EXPECT rather than ASSERT because a fatal assertion cannot be used in a function
    // that returns a value. The list needs a free slot, and the sequence must be nonzero and not
    // bound already.
    EXPECT_TRUE(captureModernRenderTask(list, state));
    EXPECT_TRUE(submitModernRenderTask(sequence, list));
    EXPECT_TRUE(beginModernRenderTask(sequence, list));
    // Copied out before the task ends, since ending it makes the active state empty.
    ModernRenderState seen = getModernTaskRenderState();
    endModernRenderTask();
    return seen;
}

// Serves both as the input that empties the store before a case and as the expected reading when
// no task is active.
const ModernRenderState Empty{};

// The cases capture nothing from each other: what they share is the store, which the EdgeCases
// test empties before each run.
struct Case {
    const char* name;
    std::function<void()> run;
};

const Case Cases[] = {
    {"addresses: KSEG0, KSEG1 and physical name one list",
     [] {
         // All three addresses have the low 29 bits 0x00001000. The first capture takes the slot,
         // so the other two are refused as duplicates.
         EXPECT_TRUE(captureModernRenderTask(0x80001000u, captured(1)));
         EXPECT_FALSE(captureModernRenderTask(0xA0001000u, captured(2)));
         EXPECT_FALSE(captureModernRenderTask(0x00001000u, captured(3)));
         // Submitted and begun through its aliases.
         EXPECT_TRUE(submitModernRenderTask(7, 0xA0001000u));
         EXPECT_TRUE(beginModernRenderTask(7, 0x00001000u));
         // Expects anchor 0x100040 from the first capture; 0x100080 would mean that a refused
         // capture had overwritten the slot.
         EXPECT_EQ(getModernTaskRenderState().anchorMatrixAddress, captured(1).anchorMatrixAddress);
     }},
    {"addresses: refused by capture, submit and begin",
     [] {
         // Three reasons for refusal are mixed here: outside the physical, KSEG0 and KSEG1 ranges
         // (0x20000000, 0xC0000000), not a multiple of 8 (0x80001004), and physical address zero
         // under each of its names (0x80000000, 0xA0000000, 0).
         for (const uint32_t address : {0x20000000u, 0x7FFFFFF8u, 0x40001000u, 0xC0000000u, 0xFFFFFFF8u, 0x80001004u,
                                        0x00000004u, 0x80000000u, 0xA0000000u, 0u}) {
             SCOPED_TRACE(std::to_string(address));
             EXPECT_FALSE(captureModernRenderTask(address, captured(1)));
             EXPECT_FALSE(submitModernRenderTask(1, address));
             EXPECT_FALSE(beginModernRenderTask(1, address));
         }
         // The edges that are accepted.
         for (const uint32_t address : {0x1FFFFFF8u, 0x9FFFFFF0u, 0xBFFFFFE8u, 0x00000008u}) {
             SCOPED_TRACE(std::to_string(address));
             // The four physical addresses differ (0x1FFFFFF8, 0x1FFFFFF0, 0x1FFFFFE8 and 8), so
             // none is refused as an alias of another.
             EXPECT_TRUE(captureModernRenderTask(address, captured(1)));
         }
     }},
    {"slots: a 17th capture is refused until one is begun",
     [] {
         // Fills all sixteen slots with lists 8 bytes apart, the closest spacing the alignment
         // rule allows.
         for (uint32_t i = 0; i < 16; i++) {
             EXPECT_TRUE(captureModernRenderTask(0x80100000u + 8 * i, captured(float(i))));
         }
         // This list has not been used yet, so the refusal can come only from the lack of a free
         // slot.
         EXPECT_FALSE(captureModernRenderTask(0x80200000u, captured(16)));
         EXPECT_TRUE(submitModernRenderTask(5, 0x80100000u + 8 * 5));
         EXPECT_TRUE(beginModernRenderTask(5, 0x80100000u + 8 * 5));
         // The task begun above is still active: beginning it is what frees the slot, not ending
         // it.
         EXPECT_TRUE(captureModernRenderTask(0x80200000u, captured(16)));
         EXPECT_FALSE(captureModernRenderTask(0x80200008u, captured(17)));
         // Each remaining slot is still there under its own key.
         for (uint32_t i = 0; i < 16; i++) {
             if (i != 5) {
                 // Sequences 100 to 115 without 105 are all new, so a refusal here would mean that
                 // the slot was lost or bound to something else.
                 EXPECT_TRUE(submitModernRenderTask(100 + i, 0x80100000u + 8 * i)) << i;
             }
         }
         EXPECT_TRUE(submitModernRenderTask(200, 0x80200000u));
     }},
    {"submit: a sequence twice, a list without a slot, a slot already bound",
     [] {
         EXPECT_TRUE(captureModernRenderTask(0x80001000u, captured(1)));
         EXPECT_TRUE(captureModernRenderTask(0x80002000u, captured(2)));
         // Sequence 0 is refused although the slot is ready; the same list then accepts 3, so the
         // refusal left the slot unbound.
         EXPECT_FALSE(submitModernRenderTask(0, 0x80001000u));
         EXPECT_TRUE(submitModernRenderTask(3, 0x80001000u));
         EXPECT_FALSE(submitModernRenderTask(3, 0x80001000u));
         EXPECT_FALSE(submitModernRenderTask(3, 0x80002000u)) << "the sequence is bound already";
         EXPECT_FALSE(submitModernRenderTask(4, 0x80001000u)) << "the list's slot has its sequence";
         EXPECT_FALSE(submitModernRenderTask(5, 0x80003000u)) << "nothing captured there";
         // Both halves were part of refused submissions above. That they bind now shows a refusal
         // changes neither the sequence nor the slot.
         EXPECT_TRUE(submitModernRenderTask(4, 0x80002000u));
     }},
    {"begin: a wrong sequence leaves no active task and the slot in place",
     [] {
         EXPECT_TRUE(captureModernRenderTask(0x80001000u, captured(1)));
         EXPECT_TRUE(submitModernRenderTask(9, 0x80001000u));
         EXPECT_FALSE(beginModernRenderTask(8, 0x80001000u));
         EXPECT_EQ(describe(getModernTaskRenderState()), describe(Empty));
         EXPECT_FALSE(beginModernRenderTask(0, 0x80001000u));
         // Succeeds after two failed begins, so a wrong sequence does not use up the slot.
         EXPECT_TRUE(beginModernRenderTask(9, 0x80001000u));
         EXPECT_TRUE(getModernTaskRenderState().captured);
         // The slot is free again: a second begin finds nothing, and ends
         // the active task first.
         EXPECT_FALSE(beginModernRenderTask(9, 0x80001000u));
         EXPECT_EQ(describe(getModernTaskRenderState()), describe(Empty));
         EXPECT_TRUE(captureModernRenderTask(0x80001000u, captured(2)));
     }},
    {"begin: the captured state arrives whole; end clears it",
     [] {
         ModernRenderState state = captured(4);
         state.grappleLine = line(3, 0);
         // The whole text is compared, revisions included, so a capture must pass the caller's
         // revisions on unchanged instead of assigning its own.
         const ModernRenderState seen = pass(0x80004000u, state, 1);
         // The first capture after a reset has no previous pairs.
         EXPECT_EQ(describe(seen), describe(state));
         EXPECT_EQ(describe(getModernTaskRenderState()), describe(Empty));
     }},
    {"begin: a reset on another thread makes the active task empty",
     [] {
         EXPECT_TRUE(captureModernRenderTask(0x80001000u, captured(1)));
         EXPECT_TRUE(submitModernRenderTask(1, 0x80001000u));
         EXPECT_TRUE(beginModernRenderTask(1, 0x80001000u));
         EXPECT_TRUE(getModernTaskRenderState().captured);
         // Joining at once makes the reset complete before the next read, so the result does not
         // depend on timing.
         std::thread([] { resetModernRenderTasks(); }).join();
         EXPECT_EQ(describe(getModernTaskRenderState()), describe(Empty));
     }},
    {"begin: another thread's active task is its own",
     [] {
         EXPECT_TRUE(captureModernRenderTask(0x80001000u, captured(1)));
         EXPECT_TRUE(submitModernRenderTask(1, 0x80001000u));
         EXPECT_TRUE(beginModernRenderTask(1, 0x80001000u));
         // Starts out non-empty, so the comparison can pass only if the other thread really stored
         // an empty state.
         ModernRenderState other = captured(9);
         std::thread([&] { other = getModernTaskRenderState(); }).join();
         EXPECT_EQ(describe(other), describe(Empty));
     }},
    {"camera: the previous pair needs two valid publications",
     [] {
         // Revisions are compared relative to this value because restoring the store counts them
         // on rather than returning them to zero.
         const uint64_t before = getModernCameraState().revision;
         ModernCameraState camera;
         set3(camera.position, 1, 2, 3);
         set3(camera.direction, 0, 0, 1);
         camera.valid = true;
         // Fields other than position, direction and valid are the store's.
         camera.hasPrevious = true;
         camera.revision = 77;
         set3(camera.previousPosition, 9, 9, 9);
         setModernCameraState(camera);
         ModernCameraState live = getModernCameraState();
         EXPECT_FALSE(live.hasPrevious) << describe(live);
         EXPECT_EQ(live.revision, before + 1);
         EXPECT_EQ(describe(live.previousPosition), describe(Empty.cameraState.position));

         // The second valid publication pairs with the first: previous x is 1 from (1,2,3), and z
         // is 6 from (4,5,6).
         set3(camera.position, 4, 5, 6);
         setModernCameraState(camera);
         live = getModernCameraState();
         EXPECT_TRUE(live.hasPrevious);
         EXPECT_EQ(live.revision, before + 2);
         EXPECT_EQ(live.previousPosition[0], 1.0f);
         EXPECT_EQ(live.position[2], 6.0f);

         // The pair looks only at the publication directly before. An invalid one breaks the
         // chain, and the store does not reach back to the last valid camera.
         camera.valid = false;
         setModernCameraState(camera);
         EXPECT_FALSE(getModernCameraState().hasPrevious);
         camera.valid = true;
         setModernCameraState(camera);
         EXPECT_FALSE(getModernCameraState().hasPrevious) << "the one before was invalid";
     }},
    {"line: a publication keeps every field and takes a revision",
     [] {
         const uint64_t before = getModernGrappleLine().revision;
         ModernGrappleLine published = line(2, 5);
         // Unlike the camera, the line brings its own previous pair, and the store must keep it;
         // only the revision is replaced.
         published.hasPrevious = true;
         set3(published.previousStart, 7, 7, 7);
         setModernGrappleLine(published);
         ModernGrappleLine live = getModernGrappleLine();
         published.revision = before + 1;
         EXPECT_EQ(describe(live), describe(published));
         setModernWorldActive(true);
         // A snapshot of the live state is not a capture, so it has the published line and world
         // flag but neither the captured flag nor an anchor.
         const ModernRenderState snapshot = getModernRenderState();
         EXPECT_TRUE(snapshot.worldActive);
         EXPECT_FALSE(snapshot.captured);
         EXPECT_EQ(snapshot.anchorMatrixAddress, 0u);
         EXPECT_EQ(describe(snapshot.grappleLine), describe(published));
     }},
    {"captures: previous pairs come from the previous capture",
     [] {
         ModernRenderState first = captured(1);
         first.grappleLine = line(1, 4);
         ModernRenderState second = captured(2);
         second.grappleLine = line(2, 4);
         // The first task has ended and used another list, yet its capture still supplies the
         // previous pair of the second.
         pass(0x80001000u, first, 1);
         const ModernRenderState seen = pass(0x80002000u, second, 2);
         EXPECT_TRUE(seen.cameraState.hasPrevious);
         EXPECT_EQ(describe(seen.cameraState.previousPosition), describe(first.cameraState.position));
         EXPECT_EQ(describe(seen.cameraState.previousDirection), describe(first.cameraState.direction));
         EXPECT_TRUE(seen.grappleLine.hasPrevious);
         EXPECT_EQ(describe(seen.grappleLine.previousStart), describe(first.grappleLine.start));
         EXPECT_EQ(describe(seen.grappleLine.previousEnd), describe(first.grappleLine.end));

         // A new shot has no previous line; an invalid camera no previous
         // camera, and the next valid one none either.
         ModernRenderState third = captured(3, false);
         // Attachment 5 follows 4, so the lines belong to different shots and must not be blended.
         third.grappleLine = line(3, 5);
         const ModernRenderState newShot = pass(0x80003000u, third, 3);
         EXPECT_FALSE(newShot.grappleLine.hasPrevious);
         EXPECT_FALSE(newShot.cameraState.hasPrevious);
         ModernRenderState fourth = captured(4);
         // Same attachment as the third, so being hidden is the one reason left for the missing
         // previous line.
         fourth.grappleLine = line(4, 5, false);
         const ModernRenderState hidden = pass(0x80004000u, fourth, 4);
         EXPECT_FALSE(hidden.cameraState.hasPrevious);
         EXPECT_FALSE(hidden.grappleLine.hasPrevious) << "a hidden line";
         // A refused capture is no previous capture.
         EXPECT_TRUE(captureModernRenderTask(0x80005000u, captured(5)));
         EXPECT_FALSE(captureModernRenderTask(0x80005000u, captured(6)));
         EXPECT_TRUE(submitModernRenderTask(5, 0x80005000u));
         // The previous x must be 5: the capture of 5 counts although its task was never begun,
         // while the refused 6 does not.
         const ModernRenderState after = pass(0x80006000u, captured(7), 6);
         EXPECT_EQ(after.cameraState.previousPosition[0], 5.0f);
     }},
    {"captures: after a reset the first has no previous pairs",
     [] {
         ModernRenderState state = captured(1);
         state.grappleLine = line(1, 4);
         pass(0x80001000u, state, 1);
         resetModernRenderTasks();
         // The same state is captured again, with the same attachment and a valid camera, so both
         // pairs would exist if not for the reset.
         const ModernRenderState seen = pass(0x80002000u, state, 2);
         EXPECT_FALSE(seen.cameraState.hasPrevious);
         EXPECT_FALSE(seen.grappleLine.hasPrevious);
     }},
    {"interpolation: clamped, and left alone when it cannot blend",
     [] {
         // The line goes from (0,0,0)-(0,20,0) to (10,0,0)-(10,10,0), so both ends move and a
         // swapped end would show.
         ModernGrappleLine l = line(10, 1);
         set3(l.previousStart, 0, 0, 0);
         set3(l.previousEnd, 0, 20, 0);
         l.hasPrevious = true;
         // Weight -3 is clamped to 0, which gives the previous ends; below, 7 is clamped to 1,
         // which gives the current ones.
         const ModernGrappleLine below = interpolateModernGrappleLine(l, -3.0f);
         EXPECT_EQ(describe(below.start), describe(l.previousStart));
         EXPECT_EQ(describe(below.end), describe(l.previousEnd));
         const ModernGrappleLine above = interpolateModernGrappleLine(l, 7.0f);
         EXPECT_EQ(describe(above), describe(l));
         // Halfway, the start is (5,0,0) and the end (5,15,0). The other fields are copied from l,
         // so the whole comparison also checks that blending changes nothing but the two ends.
         ModernGrappleLine half = l;
         set3(half.start, 5, 0, 0);
         set3(half.end, 5, 15, 0);
         EXPECT_EQ(describe(interpolateModernGrappleLine(l, 0.5f)), describe(half));
         // NaN has no place in the range from 0 to 1, so the line must come back unblended.
         EXPECT_EQ(describe(interpolateModernGrappleLine(l, std::numeric_limits<float>::quiet_NaN())), describe(l));
         EXPECT_EQ(describe(interpolateModernGrappleLine(l, std::numeric_limits<float>::infinity())), describe(l));
         ModernGrappleLine hidden = l;
         hidden.visible = false;
         EXPECT_EQ(describe(interpolateModernGrappleLine(hidden, 0.5f)), describe(hidden));
         ModernGrappleLine single = l;
         single.hasPrevious = false;
         EXPECT_EQ(describe(interpolateModernGrappleLine(single, 0.5f)), describe(single));
     }},
    {"restore: previous flags stored false, slots and the active task forgotten",
     [] {
         // One slot is left captured but unsubmitted and the other task is active, so the restore
         // has both kinds of leftover to forget.
         EXPECT_TRUE(captureModernRenderTask(0x80001000u, captured(1)));
         EXPECT_TRUE(captureModernRenderTask(0x80002000u, captured(2)));
         EXPECT_TRUE(submitModernRenderTask(2, 0x80002000u));
         EXPECT_TRUE(beginModernRenderTask(2, 0x80002000u));
         const uint64_t cameraBefore = getModernCameraState().revision;
         const uint64_t lineBefore = getModernGrappleLine().revision;

         ModernRenderState saved = captured(3);
         saved.cameraState.hasPrevious = true;
         set3(saved.cameraState.previousPosition, 8, 8, 8);
         saved.grappleLine = line(3, 6);
         saved.grappleLine.hasPrevious = true;
         set3(saved.grappleLine.previousStart, 1, 2, 3);
         restoreModernRenderState(saved);

         // The previous position (8,8,8) stays in the expected camera; only its flag goes off and
         // its revision moves on by one.
         ModernCameraState camera = saved.cameraState;
         camera.hasPrevious = false;
         camera.revision = cameraBefore + 1;
         EXPECT_EQ(describe(getModernCameraState()), describe(camera));
         ModernGrappleLine l = saved.grappleLine;
         l.hasPrevious = false;
         l.revision = lineBefore + 1;
         EXPECT_EQ(describe(getModernGrappleLine()), describe(l));
         EXPECT_TRUE(getModernWorldActive());
         EXPECT_EQ(describe(getModernTaskRenderState()), describe(Empty));
         EXPECT_TRUE(captureModernRenderTask(0x80001000u, captured(4))) << "the slot was freed";
         EXPECT_FALSE(submitModernRenderTask(9, 0x80002000u));
         // The next capture has no previous pairs.
         EXPECT_TRUE(submitModernRenderTask(4, 0x80001000u));
         EXPECT_TRUE(beginModernRenderTask(4, 0x80001000u));
         // Neither the captures before the restore nor the restored valid camera may count as a
         // previous capture.
         EXPECT_FALSE(getModernTaskRenderState().cameraState.hasPrevious);
     }},
};

// The order of the table does not matter. The accepted edge addresses leave four slots taken, for
// example, and the next case needs all sixteen free.
TEST(ModernRenderState, EdgeCases) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        // A fresh store: no tasks, an empty live state, no active task.
        restoreModernRenderState(Empty);
        setModernWorldActive(false);
        endModernRenderTask();
        c.run();
        endModernRenderTask();
    }
}

// A queue of submitted tasks from the game thread to the Gfx thread.
struct TaskQueue {
    // Guards both the sequences and the done flag. The one condition variable serves both
    // directions: room for the game thread, work or the end for the Gfx thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<uint64_t> sequences;
    bool done = false;
};

// Sequence 1 gives 0x80000008 and 3000 gives 0x80005DC0. A multiple of 0x100000 would give
// physical address zero, which is refused, so sequences start at 1 and stay below that.
uint32_t listOf(uint64_t sequence) { return 0x80000000u + 8u * static_cast<uint32_t>(sequence % 0x100000u); }

TEST(ModernRenderState, GameGfxAndResettingThreadsShareTheStore) {
    restoreModernRenderState(Empty);
    constexpr uint64_t Tasks = 3000;
    TaskQueue queue;
    std::atomic<bool> stop{false};
    std::vector<std::string> faults;
    std::mutex faultMutex;
    const auto fault = [&](const std::string& text) {
        std::lock_guard lock(faultMutex);
        // Keeps the first ten faults, so that one broken rule does not flood the report with
        // thousands of lines.
        if (faults.size() < 10) {
            faults.push_back(text);
        }
    };

    std::thread game([&] {
        for (uint64_t sequence = 1; sequence <= Tasks; sequence++) {
            {
                std::unique_lock lock(queue.mutex);
                // With at most eight sequences queued and one taken but not yet begun, the sixteen
                // slots cannot run out, so no capture is refused for lack of room.
                queue.changed.wait(lock, [&] { return queue.sequences.size() < 8; });
            }
            ModernRenderState state = captured(float(sequence));
            // Stores the sequence itself, so a reader can tell exactly whose state it got. The
            // camera position carries it too, and a float holds values up to 3000 exactly.
            state.anchorMatrixAddress = static_cast<uint32_t>(sequence);
            // A reset between capture and submission refuses the submission,
            // and the Gfx thread then finds no task: both are allowed.
            captureModernRenderTask(listOf(sequence), state);
            submitModernRenderTask(sequence, listOf(sequence));
            // Queued only after the submission, so the Gfx thread cannot try to begin a task that
            // is still being submitted. The store calls above run without this lock, which lets
            // them overlap with the other threads.
            std::lock_guard lock(queue.mutex);
            queue.sequences.push_back(sequence);
            queue.changed.notify_all();
        }
        std::lock_guard lock(queue.mutex);
        queue.done = true;
        queue.changed.notify_all();
    });

    std::thread gfx([&] {
        for (;;) {
            uint64_t sequence = 0;
            {
                std::unique_lock lock(queue.mutex);
                queue.changed.wait(lock, [&] { return queue.done || !queue.sequences.empty(); });
                // Woken with nothing queued means done is set. Tasks still queued at that point
                // are taken first, so none is skipped.
                if (queue.sequences.empty()) {
                    return;
                }
                sequence = queue.sequences.front();
                queue.sequences.pop_front();
                queue.changed.notify_all();
            }
            // False when a reset came first; every read below must then be empty.
            const bool begun = beginModernRenderTask(sequence, listOf(sequence));
            // Several reads give a reset the chance to land between them, so the state may turn
            // from captured to empty within one task.
            for (int read = 0; read < 3; read++) {
                const ModernRenderState state = getModernTaskRenderState();
                if (!state.captured) {
                    // An uncaptured state must be empty in every field; a half-cleared one is a
                    // fault.
                    if (describe(state) != describe(Empty)) {
                        fault("not empty: " + describe(state));
                    }
                } else if (!begun || (state.anchorMatrixAddress != sequence) ||
                           (state.cameraState.position[0] != float(sequence))) {
                    fault("task " + std::to_string(sequence) + " read " + describe(state));
                }
            }
            // Called even when the begin was refused. The check after it holds whatever the
            // resetting thread does.
            endModernRenderTask();
            if (describe(getModernTaskRenderState()) != describe(Empty)) {
                fault("ended task not empty");
            }
        }
    });

    std::thread resetter([&] {
        while (!stop.load()) {
            resetModernRenderTasks();
            std::this_thread::yield();
        }
    });

    // The Gfx thread returns only after the game thread has set done. The resets are stopped last,
    // so they go on until the final task has been read.
    game.join();
    gfx.join();
    stop.store(true);
    resetter.join();
    // Read without the mutex, as all three threads have been joined.
    for (const std::string& f : faults) {
        ADD_FAILURE() << f;
    }
}

} // namespace
} // namespace XELU
