// Guided weapons: the game publishes a guided target while the held weapon
// is a guided one, whether or not an aim button is held.
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace {

constexpr std::uint32_t guided_flag = 0x8; // the item record's word +0x60

} // namespace

// s8 (r30) the item record of the held weapon; v0 whether the game publishes
// its guided target.
extern "C" void jorvo_guided_target_enabled(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace jorvo::address;
    if (rdram == nullptr || ctx == nullptr) {
        return;
    }
    const std::uint32_t record = static_cast<std::uint32_t>(ctx->r30);
    if (record < item_table || record >= item_table + item_record_size * item_count ||
        (record - item_table) % item_record_size != 0) {
        return;
    }
    if ((tolvak::read_u32(rdram, record + 0x60) & guided_flag) != 0) {
        ctx->r2 = 1;
    }
}
