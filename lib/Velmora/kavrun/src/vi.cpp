/*
 * Keeps two slots of video settings, a pending one that the osVi calls write and a current one,
 * and runs a thread that ticks 60 times the speed multiplier per second. Each tick queues the
 * registers worked out at the tick before, turns the pending slot into new registers, swaps the
 * slots and posts the game's retrace message when its interval is up. Until a game starts, a
 * built-in mode and two fixed framebuffers feed the launcher's picture. For save states,
 * VideoPause parks the thread while separate functions capture, check and restore the slots,
 * registers and counters.
 */
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/vi.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "events_internal.hpp"
#include "kavrun/events.hpp"
#include "kavrun/kavrun.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/session.hpp"
#include "kavrun/threads.hpp"
#include "kavrun/timer.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "shutdown.hpp"

namespace kavrun {

namespace {

// Guest OSViMode (80 bytes).
struct OSViCommonRegs {
    std::uint32_t ctrl;
    std::uint32_t width;
    std::uint32_t burst;
    std::uint32_t vSync;
    std::uint32_t hSync;
    std::uint32_t leap;
    std::uint32_t hStart;
    std::uint32_t xScale;
    std::uint32_t vCurrent;
};
struct OSViFieldRegs {
    std::uint32_t origin;
    std::uint32_t yScale;
    std::uint32_t vStart;
    std::uint32_t vBurst;
    std::uint32_t vIntr;
};
// osViSetMode points straight into guest memory and reads it through this type, so the order and
// size of the fields must stay as the guest lays them out.
struct OSViMode {
    std::uint8_t type;
    std::uint8_t pad[3];
    OSViCommonRegs comRegs;
    OSViFieldRegs fldRegs[2];
};
// The type byte and padding take 4 bytes and the nine common words 36, which puts fldRegs at 40;
// two field blocks of 20 bytes each then end at 80.
static_assert(sizeof(OSViMode) == 80);
static_assert(offsetof(OSViMode, fldRegs) == 40);

constexpr std::uint32_t state_black = 0x20;
constexpr std::uint32_t state_repeat_line = 0x40;

// Its address doubles as a mark: capture_video compares against it and saves 0, and restore_video
// turns 0 back into this address.
const OSViMode dummy_mode{
    2,
    {0, 0, 0},
    {0x311E, 320, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200, 0},
    {{0x280, 0x400, 0x002501FF, 0x000E0204, 2}, {0x280, 0x400, 0x002501FF, 0x000E0204, 2}},
};

constexpr std::uint32_t dummy_framebuffers[2] = {0x80700000u, 0x80725800u};

// One slot of settings. mode points at dummy_mode or into guest memory and is null until a mode is
// set; an mq of zero means that no retrace message is wanted.
struct ViState {
    const OSViMode* mode = nullptr;
    std::uint32_t framebuffer = 0;
    PTR mq = 0;
    OSMesg msg = 0;
    std::uint32_t state = 0;
    std::uint32_t control = 0;
    std::uint32_t retrace_count = 1;
};

// These are indexes into ViRegisters. Save states carry the register arrays whole, so a changed
// order would give old states another meaning.
enum Reg {
    status,
    origin,
    width,
    v_intr,
    v_current,
    burst,
    v_sync,
    h_sync,
    leap,
    h_start,
    v_start,
    v_burst,
    x_scale,
    y_scale
};

// vi_mutex guards the slots, field, registers and countdown. The countdown starts at 1, so the
// first retrace after the game starts already sends a message if a queue is set by then.
struct {
    std::mutex vi_mutex;
    int current = 0;
    ViState states[2];
    int field = 0;
    detail::ViRegisters regs{};
    std::int32_t retrace_countdown = 1;
    std::thread vi_thread;
} vi;

// Written by the Gfx thread, read by the renderer on that thread.
detail::ViRegisters renderer_regs{};

std::atomic<std::uint64_t> published_vi_sequence{0};
// Where the VI's numbering goes on after a pause: the published sequence at
// parking, or the restored one.
std::atomic<std::uint64_t> resume_vi_sequence{0};

// The pausing side sets requested, the VI thread answers with parked, and finished tells a waiter
// that no answer will come. The mutex guards all four flags.
struct {
    std::mutex mutex;
    std::condition_variable changed;
    bool requested = false;
    bool parked = false;
    bool finished = false;
    bool started = false;
} video_pause;

// Call it with vi_mutex held: each retrace changes which slot this is.
ViState& pending() { return vi.states[vi.current ^ 1]; }

// Both locks, in the layer's order.
struct ViLock {
    // Members are built in order and released in reverse, so this order of declaration is the
    // locking order. Swapping the two could deadlock against a thread that holds the events mutex
    // and waits for the video one.
    std::lock_guard<std::mutex> events{detail::events_mutex()};
    std::lock_guard<std::mutex> video{vi.vi_mutex};
};

// Numbers the retrace that comes next, counting from 1. At speed 1 and 50 ms, 50,000,000 * 60 /
// 1,000,000,000 gives 3, so the result is 4, due at about 66.7 ms. The product is formed in 128
// bits because it can outgrow 64.
std::uint64_t vis_since_start(std::uint32_t speed) {
    const auto ns = static_cast<std::uint64_t>(time_since_start().count());
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * 60u * speed / 1'000'000'000u) + 1;
}

detail::ViRegisters copy_regs() {
    std::lock_guard lock{vi.vi_mutex};
    return vi.regs;
}

// Turns the pending slot into register values. With no mode set yet the registers stay as they
// are, but the slots are still swapped.
void compute_regs_and_flip() {
    std::lock_guard lock{vi.vi_mutex};
    const ViState& p = pending();
    if (p.mode != nullptr) {
        const OSViMode& m = *p.mode;
        const OSViFieldRegs& f = m.fldRegs[vi.field];
        const std::uint32_t physical = osVirtualToPhysical(p.framebuffer);
        auto& r = vi.regs;
        // Repeating a line means a y scale of zero from the bare framebuffer address, so the
        // field's origin offset is left out too.
        if (p.state & state_repeat_line) {
            r[origin] = physical;
            r[y_scale] = 0;
        } else {
            r[origin] = physical + f.origin;
            r[y_scale] = f.yScale;
        }
        // Black is made by a zero horizontal start alone; the other registers keep their normal
        // values, so clearing the flag brings the picture back at the next retrace.
        r[h_start] = (p.state & state_black) ? 0 : m.comRegs.hStart;
        r[width] = m.comRegs.width;
        r[burst] = m.comRegs.burst;
        r[v_sync] = m.comRegs.vSync;
        r[h_sync] = m.comRegs.hSync;
        r[leap] = m.comRegs.leap;
        r[x_scale] = m.comRegs.xScale;
        r[v_start] = f.vStart;
        r[v_burst] = f.vBurst;
        r[v_intr] = f.vIntr;
        r[status] = p.control;
    }
    // The slot just used becomes current and is copied into the new pending one. Without the copy,
    // a game that sets only a framebuffer would build on settings from one swap earlier.
    vi.current ^= 1;
    vi.states[vi.current ^ 1] = vi.states[vi.current];
}

void vi_thread_func() {
    set_native_thread_name("VI Thread");
    set_native_thread_priority(ThreadPriority::Critical);
    std::uint64_t total_vis = 0;
    std::int64_t logical_vi_offset = 0;
    bool odd = false;
    while (true) {
        if (detail::exiting()) {
            // Setting finished under the mutex wakes a VideoPause that would otherwise wait for a
            // park that never comes.
            std::lock_guard lock{video_pause.mutex};
            video_pause.finished = true;
            video_pause.changed.notify_all();
            return;
        }
        const std::uint32_t speed = get_speed_multiplier();
        {
            std::unique_lock lock{video_pause.mutex};
            if (video_pause.requested) {
                resume_vi_sequence.store(published_vi_sequence.load());
                video_pause.parked = true;
                video_pause.changed.notify_all();
                // The wait is timed so that exiting() is looked at every 10 ms, even if nobody
                // signals the condition variable.
                while (video_pause.requested && !detail::exiting()) {
                    video_pause.changed.wait_for(lock, std::chrono::milliseconds(10));
                }
                // No retraces for the time parked: the count goes on from
                // the wall clock, the numbering from where it stood.
                total_vis = vis_since_start(speed);
                video_pause.parked = false;
                // If the thread parks at sequence 500 and the wall-clock count is 1101 on
                // resuming, the offset is -601, and count 1102 is then published as 501. After a
                // restore the resume value is the restored sequence instead.
                logical_vi_offset = static_cast<std::int64_t>(resume_vi_sequence.load() - total_vis);
                video_pause.changed.notify_all();
            }
        }
        if (detail::exiting()) {
            continue;
        }

        auto deadline = get_start() + std::chrono::microseconds(total_vis * 1'000'000u / (60u * speed));
        const auto now = clock::now();
        // A count taken at a higher speed can put the deadline far ahead. After 100 s at speed 2
        // the count is 12001, which at speed 1 falls due at about 200 s; rather than sleep that
        // long, the loop goes on at once and counts anew.
        if (deadline - now >= std::chrono::seconds(2)) {
            deadline = now;
        }
        sleep_until(deadline);

        total_vis = vis_since_start(speed);
        published_vi_sequence.store(total_vis + static_cast<std::uint64_t>(logical_vi_offset));

        bool launcher = false;
        // set_dummy_vi checks again under the lock, because the game may start between the two
        // checks; the pass then goes on as an ordinary screen update.
        if (!is_game_started() && set_dummy_vi(odd)) {
            launcher = true;
            odd = !odd;
            if (detail::claim_launcher_frame()) {
                std::uint32_t framebuffer;
                {
                    std::lock_guard lock{vi.vi_mutex};
                    framebuffer = pending().framebuffer;
                }
                // A claim whose frame was not queued is given back here, since no queued frame is
                // left to account for it.
                if (!detail::queue_launcher_frame(framebuffer, copy_regs())) {
                    detail::release_launcher_frame();
                }
            }
        }
        if (!launcher) {
            detail::queue_screen_update(copy_regs());
        }

        // Runs after the queueing above, so settings made since the last retrace reach the
        // renderer one retrace later.
        compute_regs_and_flip();

        if (is_game_started()) {
            ViLock lock;
            // With an interval of 2 the countdown goes 1 to 0 and sends, is reloaded with 2,
            // passes 1 in silence and sends again at 0. A new interval counts only from the next
            // reload.
            vi.retrace_countdown -= 1;
            if (vi.retrace_countdown == 0) {
                const ViState& c = vi.states[vi.current];
                if (c.mq != 0) {
                    enqueue_external_vi_message(c.mq, static_cast<std::int32_t>(c.msg), false, false);
                }
                vi.retrace_countdown = static_cast<std::int32_t>(c.retrace_count);
            }
        }
        // Called with none of this file's locks held, so a callback that uses the osVi calls does
        // not deadlock on them.
        if (const auto callback = detail::vi_callback()) {
            callback();
        }
    }
}

} // namespace

namespace detail {

void set_renderer_regs(const ViRegisters& regs) { renderer_regs = regs; }

void start_vi_thread() {
    {
        // The flags are set before the thread exists, so a VideoPause made right after this call
        // waits for the thread instead of throwing.
        std::lock_guard lock{video_pause.mutex};
        video_pause.started = true;
        video_pause.finished = false;
    }
    vi.vi_thread = std::thread{vi_thread_func};
}

// The thread's loop ends only once exiting() is true, so joining before that blocks. Without a
// running thread, or on a second call, nothing happens.
void join_vi_thread() {
    if (vi.vi_thread.joinable()) {
        vi.vi_thread.join();
    }
}

bool vi_parked() {
    std::lock_guard lock{video_pause.mutex};
    return video_pause.parked;
}

} // namespace detail

std::uint64_t get_vi_sequence() { return published_vi_sequence.load(); }

bool set_dummy_vi(bool second) {
    std::lock_guard lock{vi.vi_mutex};
    if (is_game_started()) {
        return false;
    }
    ViState& p = pending();
    p.mode = &dummy_mode;
    p.control = 0x311E;
    p.framebuffer = dummy_framebuffers[second ? 1 : 0];
    return true;
}

namespace renderer {
// The pointer stays valid, but the values behind it change with set_renderer_regs and
// restore_video.
const std::uint32_t* get_vi_regs() { return renderer_regs.data(); }
} // namespace renderer

namespace state {

// Returns only when the VI thread is parked, and throws if the thread is not running, ends first
// or is already being paused.
VideoPause::VideoPause() {
    std::unique_lock lock{video_pause.mutex};
    if (!video_pause.started || video_pause.finished || detail::exiting()) {
        throw std::runtime_error("VI owner is not running");
    }
    if (video_pause.requested) {
        throw std::logic_error("Nested VI state operation");
    }
    video_pause.requested = true;
    video_pause.changed.notify_all();
    video_pause.changed.wait(lock, [] { return video_pause.parked || video_pause.finished; });
    if (!video_pause.parked) {
        // The destructor does not run for a constructor that throws, so the request must be
        // withdrawn by hand or every later pause would count as nested.
        video_pause.requested = false;
        throw std::runtime_error("VI owner stopped during state operation");
    }
}

VideoPause::~VideoPause() {
    std::unique_lock lock{video_pause.mutex};
    video_pause.requested = false;
    video_pause.changed.notify_all();
    // Waits until the thread has left its park, so vi_parked() no longer reports this pause
    // afterwards.
    video_pause.changed.wait(lock, [] { return !video_pause.parked || video_pause.finished; });
}

namespace {

constexpr std::uint32_t mode_size = sizeof(OSViMode);
constexpr std::uint32_t max_interval = 65'535;

// An OSMesgQueue named by a save state, read from the image that will be live.
void check_queue(std::span<const std::uint8_t> rdram, std::uint32_t queue) {
    // The sum is made in 64 bits: in 32 bits, 0xFFFFFFF0 + 24 would wrap to 8 and pass the end
    // check.
    if (queue < tolvak::guest_base_address || std::uint64_t{queue} + 24 > tolvak::rdram_end) {
        throw std::runtime_error("Invalid save-state VI guest address");
    }
    const auto valid = static_cast<std::int32_t>(tolvak::read_u32(rdram.data(), queue + 8u));
    const auto first = static_cast<std::int32_t>(tolvak::read_u32(rdram.data(), queue + 12u));
    const auto count = static_cast<std::int32_t>(tolvak::read_u32(rdram.data(), queue + 16u));
    const std::uint32_t buffer = tolvak::read_u32(rdram.data(), queue + 20u);
    // Read as signed, so counts from 0x80000000 up turn negative and are refused.
    if (count < 1 || count > 0x200000 || valid < 0 || first < 0 || valid > count || first >= count) {
        throw std::runtime_error("Invalid save-state VI message queue");
    }
    if (buffer < tolvak::guest_base_address ||
        std::uint64_t{buffer} + 4u * static_cast<std::uint64_t>(count) > tolvak::rdram_end) {
        throw std::runtime_error("Invalid save-state VI guest address");
    }
}

} // namespace

VideoState capture_video() {
    if (!detail::inside_state_operation()) {
        throw std::logic_error("VI capture requires renderer checkpoint ownership");
    }
    const std::uint8_t* rdram = detail::events_rdram();
    VideoState state;
    ViLock lock;
    state.vi_sequence = published_vi_sequence.load();
    state.current_slot = static_cast<std::uint32_t>(vi.current);
    state.field = static_cast<std::uint32_t>(vi.field);
    state.retrace_countdown = static_cast<std::uint32_t>(vi.retrace_countdown);
    for (std::size_t i = 0; i < 2; i++) {
        const ViState& from = vi.states[i];
        VideoSlot& slot = state.slots[i];
        const auto* mode = reinterpret_cast<const std::uint8_t*>(from.mode);
        if (from.mode == &dummy_mode) {
            // Modes are held as host pointers, which mean nothing in another run. The built-in
            // mode is saved as 0 and one in guest memory as its guest address; the range test
            // makes sure that the whole 80 bytes lie inside. A null mode throws.
            slot.mode = 0;
        } else if (rdram != nullptr && mode >= rdram &&
                   static_cast<std::uint64_t>(mode - rdram) <= tolvak::rdram_size - mode_size) {
            slot.mode = tolvak::guest_base_address + static_cast<std::uint32_t>(mode - rdram);
        } else {
            throw std::runtime_error("VI mode has no portable guest identity");
        }
        slot.framebuffer = from.framebuffer;
        slot.queue = static_cast<std::uint32_t>(from.mq);
        slot.message = from.msg;
        slot.flags = from.state;
        slot.control = from.control;
        slot.retrace_interval = from.retrace_count;
    }
    state.vi_registers = vi.regs;
    state.presented_registers = renderer_regs;
    state.event_messages = detail::event_messages_locked();
    return state;
}

// Throws on the first bad value and changes nothing. The size of rdram is checked first because
// check_queue reads from it by guest address.
void validate_video(const VideoState& state, std::span<const std::uint8_t> rdram) {
    if (rdram.size() != tolvak::rdram_size || state.current_slot > 1 || state.field > 1 ||
        state.retrace_countdown < 1 || state.retrace_countdown > max_interval) {
        throw std::runtime_error("Invalid save-state VI counters");
    }
    for (const VideoSlot& slot : state.slots) {
        if (slot.mode != 0 &&
            (slot.mode < tolvak::guest_base_address || std::uint64_t{slot.mode} + mode_size > tolvak::rdram_end)) {
            throw std::runtime_error("Invalid save-state VI guest address");
        }
        if (slot.framebuffer != 0 &&
            (slot.framebuffer < tolvak::guest_base_address || slot.framebuffer >= tolvak::rdram_end)) {
            throw std::runtime_error("Invalid save-state VI guest address");
        }
        if (slot.retrace_interval < 1 || slot.retrace_interval > max_interval) {
            throw std::runtime_error("Invalid save-state retrace interval");
        }
        if (slot.queue != 0) {
            check_queue(rdram, slot.queue);
        }
    }
    // Queue addresses stand at the even indexes, with zero for none; the odd entries are not
    // checked.
    for (std::size_t i = 0; i < state.event_messages.size(); i += 2) {
        if (state.event_messages[i] != 0) {
            check_queue(rdram, state.event_messages[i]);
        }
    }
    for (const auto* registers : {&state.vi_registers, &state.presented_registers}) {
        if ((*registers)[origin] > 0x7FFFFF || (*registers)[width] > 4096) {
            throw std::runtime_error("Invalid save-state VI framebuffer extent");
        }
    }
}

// Needs a state that validate_video has accepted: the slot number is used as an index and the mode
// addresses become pointers with no further check, and noexcept leaves no way to report an error.
void restore_video(const VideoState& state) noexcept {
    if (!detail::inside_state_operation()) {
        error_handling::fatal("Video state restored outside a renderer state operation");
    }
    std::uint8_t* rdram = detail::events_rdram();
    ViLock lock;
    published_vi_sequence.store(state.vi_sequence);
    // The parked VI thread reads this when it resumes and bases its new offset on it.
    resume_vi_sequence.store(state.vi_sequence);
    vi.current = static_cast<int>(state.current_slot);
    vi.field = static_cast<int>(state.field);
    vi.retrace_countdown = static_cast<std::int32_t>(state.retrace_countdown);
    for (std::size_t i = 0; i < 2; i++) {
        const VideoSlot& slot = state.slots[i];
        ViState& to = vi.states[i];
        to.mode = slot.mode == 0 ? &dummy_mode
                                 : reinterpret_cast<const OSViMode*>(rdram + (slot.mode - tolvak::guest_base_address));
        to.framebuffer = slot.framebuffer;
        to.mq = static_cast<PTR>(slot.queue);
        to.msg = slot.message;
        to.state = slot.flags;
        to.control = slot.control;
        to.retrace_count = slot.retrace_interval;
    }
    vi.regs = state.vi_registers;
    renderer_regs = state.presented_registers;
    detail::set_event_messages_locked(state.event_messages);
}

} // namespace state

} // namespace kavrun

using namespace kavrun;

// Like the other setters it writes only the pending slot, so the change takes hold at the next
// retrace.
extern "C" void osViSetEvent(std::uint8_t*, PTR mq, OSMesg msg, std::uint32_t retrace_count) {
    ViLock lock;
    ViState& p = pending();
    p.mq = mq;
    p.msg = msg;
    p.retrace_count = retrace_count;
}

extern "C" void osViSwapBuffer(std::uint8_t*, std::uint32_t framebuffer) {
    ViLock lock;
    pending().framebuffer = framebuffer;
}

extern "C" void osViSetMode(std::uint8_t* rdram, PTR mode) {
    ViLock lock;
    ViState& p = pending();
    // The mode is kept by pointer, not copied, so guest memory must go on holding it: it is read
    // again at each retrace.
    p.mode = tolvak::guest_ptr<const OSViMode>(rdram, static_cast<std::uint32_t>(mode));
    // Replaces the whole control word, which drops earlier special features; the black and
    // repeat-line flags are kept elsewhere and survive.
    p.control = p.mode->comRegs.ctrl;
}

// The bits come in pairs of on and off. The off bit is tested second, so it wins when both are
// given: 0x03 leaves 0x8 cleared.
extern "C" void osViSetSpecialFeatures(std::uint32_t func) {
    ViLock lock;
    ViState& p = pending();
    std::uint32_t& c = p.control;
    if (func & 0x01)
        c |= 0x8;
    if (func & 0x02)
        c &= ~0x8u;
    if (func & 0x04)
        c |= 0x4;
    if (func & 0x08)
        c &= ~0x4u;
    if (func & 0x10)
        c |= 0x10;
    if (func & 0x20)
        c &= ~0x10u;
    if (func & 0x40) {
        c &= ~0x300u;
        c |= 0x10000;
    }
    // Undoes 0x40 by taking the 0x300 bits from the mode again. A control word of 0x311E becomes
    // 0x1301E with 0x40 and 0x311E again with 0x80.
    if (func & 0x80) {
        c &= ~0x10000u;
        if (p.mode != nullptr) {
            c |= p.mode->comRegs.ctrl & 0x300u;
        }
    }
}

extern "C" void osViBlack(std::uint8_t active) {
    ViLock lock;
    if (active) {
        pending().state |= state_black;
    } else {
        pending().state &= ~state_black;
    }
}

extern "C" void osViRepeatLine(std::uint8_t active) {
    ViLock lock;
    if (active) {
        pending().state |= state_repeat_line;
    } else {
        pending().state &= ~state_repeat_line;
    }
}

extern "C" void osViSetXScale(float) {}
extern "C" void osViSetYScale(float) {}

// Equal to the current framebuffer after a retrace, until the next osViSwapBuffer makes the two
// differ.
extern "C" std::uint32_t osViGetNextFramebuffer() {
    ViLock lock;
    return pending().framebuffer;
}

extern "C" std::uint32_t osViGetCurrentFramebuffer() {
    ViLock lock;
    return vi.states[vi.current].framebuffer;
}
