// The battery label's game-thread side: the goggles' state read from the
// player's records and published as one word.
#include <algorithm>
#include <atomic>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/gameplay/vision_battery.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::vision_battery {

namespace detail {
// Epoch, mode and percentage share one atomic word, so the main thread cannot see parts of two
// different updates. The initial 0 has mode 0, which keeps the label hidden.
std::atomic<std::uint64_t> published_word{0};
} // namespace detail

namespace {

// The charge is capped here before conversion, which holds the percentage to 100 and within its
// seven bits.
constexpr std::uint32_t full_charge = 1798;

// A 4-byte aligned KSEG0 pointer whose RDRAM offset is at most `limit`.
bool cached(std::uint32_t pointer, std::uint32_t limit) {
    // The shift alone would admit 0x80000000-0xBFFFFFFF. The offset limit rules out the upper
    // half, as 0xA0000000 leaves an offset of 0x20000000.
    return pointer >> 30 == 2 && pointer % 4 == 0 && (pointer & 0x3FFFFFFFu) <= limit;
}

} // namespace

Status read_status(const std::uint8_t* rdram, bool live) {
    if (rdram == nullptr || !live || tolvak::read_u32(rdram, address::multiplayer) != 0 ||
        tolvak::read_u8(rdram, address::demo_flag) != 0) {
        return {};
    }
    const std::uint32_t actor = tolvak::read_u32(rdram, address::players);
    const std::uint32_t body = tolvak::read_u32(rdram, address::bodies);
    const std::uint32_t camera = tolvak::read_u32(rdram, address::cameras);
    // The limits leave room for the furthest field read below: 0x7FFADE + 0x520 + 2 is 0x800000,
    // the end of 8 MB of RDRAM.
    if (!cached(actor, 0x7FFF80) || !cached(body, 0x7FFADE) || !cached(camera, 0x7FFEFC)) {
        return {};
    }
    // The separately read pointers must agree: the actor has to point to this body, and the body
    // has to carry player index 0.
    if (tolvak::read_u32(rdram, actor + 0x6C) != body || tolvak::read_u16(rdram, actor + 0x78) != 2 ||
        tolvak::read_u8(rdram, body + 0x182) != 0) {
        return {};
    }
    const std::uint8_t goggles = tolvak::read_u8(rdram, body + 0x185);
    const std::uint32_t view = tolvak::read_u32(rdram, camera + 0x100) & 7;
    if (goggles == 1 && view == 2) {
        const std::uint32_t charge = std::min<std::uint32_t>(tolvak::read_u16(rdram, body + 0x520), full_charge);
        // Integer division rounds down: a charge of 899 gives 50, and 17 gives 0.
        return {1, static_cast<std::uint8_t>(charge * 100 / full_charge)};
    }
    if (goggles == 2 && view == 4) {
        return {2, 100};
    }
    return {};
}

void publish(std::uint8_t* rdram, bool live) {
    const Status status = read_status(rdram, live);
    // Mode 1 at 50 percent puts 128 + 50 = 178 in the low nine bits, below the epoch. panel() and
    // update_ui() unpack this layout and must change with it.
    detail::published_word.store(qol::lifecycle_epoch() << 9 | std::uint64_t{status.mode} << 7 | status.percent);
}

std::uint64_t published() { return detail::published_word.load(); }

} // namespace jorvo::vision_battery
