/*
 * Stores a TimerState as a schema word, two 64-bit values, a count and one word per timer, and
 * reads it back in that order.
 */
#include "jorvo/state/timers.hpp"

#include <stdexcept>

#include "jorvo/state/codec.hpp"

namespace jorvo::state {

std::vector<std::uint8_t> encode_timers(const TimerState& state) {
    Writer writer;
    writer.u32(timers_schema);
    writer.u64(state.count);
    writer.u64(state.time);
    writer.u32(static_cast<std::uint32_t>(state.timers.size()));
    for (const std::uint32_t timer : state.timers) {
        writer.u32(timer);
    }
    return writer.bytes();
}

TimerState decode_timers(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    if (reader.u32() != timers_schema) {
        throw std::runtime_error("Unsupported timer state schema");
    }
    TimerState state;
    state.count = reader.u64();
    state.time = reader.u64();
    // Each timer takes 4 bytes: with 12 left, a count of 4 exceeds 12 / 4 = 3. Dividing the
    // remainder avoids a product that could overflow.
    const std::uint32_t count = reader.u32();
    // Refused before any address is read when the section cannot hold them.
    if (count > max_saved_timers || count > reader.remaining() / 4) {
        throw std::runtime_error("Invalid saved timer count");
    }
    state.timers.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        state.timers.push_back(reader.u32());
    }
    // Leftover bytes are refused, so a count lower than the stored timers fails too.
    reader.finish();
    return state;
}

} // namespace jorvo::state
