// The objectives panel's game-thread side: the toggle, reading the game's
// objectives through the host queries, and publishing the snapshot.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/native_queries.hpp"
#include "jorvo/gameplay/objectives.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "objectives_state.hpp"

namespace jorvo::objectives {

namespace detail {

// Guards published_frame, which publish writes and snapshot copies.
std::mutex snapshot_mutex;
Frame published_frame;

// Packs the epoch and the open state into one word so they change together: epoch 5 with the panel
// open is 11, closed is 10.
std::atomic<std::uint64_t> request{0};

} // namespace detail

namespace {

// Game thread only.
struct Toggle {
    std::uint64_t epoch = 0;
    // The button state from the last update, so that holding it down toggles once.
    bool held = false;
    bool open = false;
} toggle;

constexpr std::size_t longest_text = 511;
// Counted from the original address, so a two-byte prefix uses up part of it: prefixed text can
// have at most 509 bytes before its terminator.
constexpr std::size_t text_window = 512;

// Copies the text at `address` into the row: a leading byte below 0x20 is
// a two-byte control prefix; tab, line feed and carriage return become
// spaces, other bytes outside 0x20-0x7E are dropped. False when the text
// does not check out.
bool read_text(const std::uint8_t* rdram, std::uint32_t address, Row& row) {
    // Two bytes are required because a prefix is skipped as a pair. Address 0, which Queries::text
    // returns on failure, is refused here.
    if (!GuestRecord::kseg0_fits(address, 2, 1)) {
        return false;
    }
    const std::uint8_t first = tolvak::read_u8(rdram, address);
    if (first == 0) {
        return false;
    }
    const std::uint32_t start = first < 0x20 ? address + 2 : address;
    std::size_t copied = 0;
    std::uint32_t cursor = start;
    for (;; ++cursor) {
        // Checked before each read, so text without a terminator fails instead of running past
        // RDRAM or the window.
        if (cursor >= tolvak::rdram_end || cursor - address >= text_window) {
            return false;
        }
        const std::uint8_t c = tolvak::read_u8(rdram, cursor);
        if (c == 0) {
            break;
        }
        if (copied == longest_text) {
            return false;
        }
        if (c == '\t' || c == '\n' || c == '\r') {
            row.text[copied++] = ' ';
        } else if (c >= 0x20 && c <= 0x7E) {
            row.text[copied++] = static_cast<char>(c);
        }
    }
    // An empty text after a prefix fails. Text whose bytes were all dropped still succeeds,
    // because the cursor moved.
    return cursor != start;
}

} // namespace

// Compares all rows, including those past `count`, so leftovers in unused rows make two frames
// differ.
bool same(const Frame& a, const Frame& b) {
    if (a.epoch != b.epoch || a.complete != b.complete || a.count != b.count) {
        return false;
    }
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        if (a.rows[i].text != b.rows[i].text || a.rows[i].number != b.rows[i].number ||
            a.rows[i].status != b.rows[i].status) {
            return false;
        }
    }
    return true;
}

// Toggles on the press edge while live. A new epoch closes the panel first, so a press in that
// same update opens it.
void update_input(bool live, bool pressed, std::uint64_t epoch) {
    const bool edge = pressed && !toggle.held;
    toggle.held = pressed;
    if (epoch != toggle.epoch) {
        toggle.epoch = epoch;
        toggle.open = false;
    }
    if (edge && live) {
        toggle.open = !toggle.open;
    }
    // While not live the request reads closed but toggle.open is kept, so the panel returns when
    // play resumes in the same epoch.
    const std::uint64_t wanted = epoch << 1 | (live && toggle.open ? 1 : 0);
    const std::uint64_t before = detail::request.exchange(wanted);
    if ((before & 1) != (wanted & 1)) {
        std::fprintf(stderr, "JORVO_OBJECTIVES overlay=%s gameplay_unpaused=1\n",
                     (wanted & 1) != 0 ? "open" : "closed");
        std::fflush(stderr);
    }
}

// Returns an incomplete frame carrying just the epoch if any step fails; rows are gathered in a
// second frame so that a partial list is not handed out.
Frame read_frame(std::uint8_t* rdram, tolvak_context* ctx, std::uint64_t epoch) {
    Frame frame;
    frame.epoch = epoch;
    if (rdram == nullptr) {
        return frame;
    }
    native::Queries queries(rdram, ctx);
    std::array<native::Objective, 64> objectives{};
    std::size_t count = 0;
    if (!queries.objectives(objectives, count)) {
        return frame;
    }
    Frame read;
    read.epoch = epoch;
    for (std::size_t i = 0; i < count; ++i) {
        const native::Objective& objective = objectives[i];
        // Negative numbers and status 1 are left out of the panel.
        if (objective.number < 0 || objective.status == 1) {
            continue;
        }
        Row& row = read.rows[read.count];
        row.number = objective.number;
        row.status = objective.status;
        // Runs another game call on the same context, which works because the objectives query has
        // already finished. The row is counted only after its text was read.
        if (!read_text(rdram, queries.text(objective.text), row)) {
            return frame;
        }
        read.count += 1;
    }
    // Stable, so objectives with equal numbers stay in the game's order.
    std::stable_sort(read.rows.begin(), read.rows.begin() + read.count, [](const Row& a, const Row& b) {
        return static_cast<std::uint16_t>(a.number) < static_cast<std::uint16_t>(b.number);
    });
    read.complete = 1;
    return read;
}

// True only when the request is open for the current epoch; one left from an earlier epoch counts
// as closed.
bool visible() { return detail::request.load() == (qol::lifecycle_epoch() << 1) + 1; }

void publish(std::uint8_t* rdram, tolvak_context* ctx, bool live) {
    if (!live || !visible()) {
        return;
    }
    // Read before locking, so the game calls do not hold up a reader of the snapshot.
    const Frame frame = read_frame(rdram, ctx, qol::lifecycle_epoch());
    // The game thread does not wait: if a reader holds the lock, this frame is dropped and the
    // previous one stays published.
    std::unique_lock<std::mutex> lock(detail::snapshot_mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        detail::published_frame = frame;
    }
}

// Returns a copy made under the lock, so the caller can use it without holding the mutex.
Frame snapshot() {
    const std::lock_guard<std::mutex> lock(detail::snapshot_mutex);
    return detail::published_frame;
}

} // namespace jorvo::objectives
