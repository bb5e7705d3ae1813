/*
 * Converts the video state and the pending external messages to one payload: schema, video fields,
 * message count, then the messages in list order. The video part is walked by a single template
 * that either writes or reads depending on the codec handed to it, so the two directions can't
 * drift apart. Messages are written and read by separate loops, whose field order must be kept
 * equal by hand.
 */
#include "jorvo/state/events.hpp"

#include "jorvo/state/codec.hpp"

#include <algorithm>
#include <stdexcept>

namespace jorvo::state {
namespace {

// One field order for both directions.
template <class Codec, class Video>
void video_fields(Codec& codec, Video& video) {
    // The order of these calls is the stored format, and each field's type picks its width of 4 or
    // 8 bytes. Reordering, adding or retyping a field makes older payloads unreadable, so it calls
    // for a new events_schema.
    codec(video.current_slot);
    codec(video.field);
    codec(video.retrace_countdown);
    codec(video.vi_sequence);
    for (auto& slot : video.slots) {
        codec(slot.mode);
        codec(slot.framebuffer);
        codec(slot.queue);
        codec(slot.message);
        codec(slot.flags);
        codec(slot.control);
        codec(slot.retrace_interval);
    }
    for (auto& word : video.vi_registers) {
        codec(word);
    }
    for (auto& word : video.presented_registers) {
        codec(word);
    }
    for (auto& word : video.event_messages) {
        codec(word);
    }
}

struct Put {
    Writer& writer;
    void operator()(std::uint32_t value) { writer.u32(value); }
    void operator()(std::uint64_t value) { writer.u64(value); }
};

// Takes references so that video_fields assigns into the state; a field must be exactly one of
// these two types to bind.
struct Get {
    Reader& reader;
    void operator()(std::uint32_t& value) { value = reader.u32(); }
    void operator()(std::uint64_t& value) { value = reader.u64(); }
};

} // namespace

std::vector<std::uint8_t> encode_events(const VideoState& video, const std::vector<ExternalMessageState>& messages) {
    Writer writer;
    writer.u32(events_schema);
    Put put{writer};
    video_fields(put, video);
    writer.u32(static_cast<std::uint32_t>(messages.size()));
    for (const auto& message : messages) {
        writer.u32(message.queue);
        writer.u32(message.message);
        writer.scalar(message.jam);
        writer.scalar(message.requeue_if_blocked);
    }
    return writer.bytes();
}

EventsState decode_events(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    if (reader.u32() != events_schema) {
        throw std::runtime_error("Unsupported event state schema");
    }
    EventsState state;
    Get get{reader};
    video_fields(get, state.video);
    const std::uint32_t count = reader.u32();
    if (count > max_pending_messages) {
        throw std::runtime_error("Invalid saved pending message count");
    }
    // The count comes from the payload, so the reservation is also limited by the bytes left. With
    // a count of 1000 and 32 bytes remaining it reserves 2 entries, and the loop then throws when
    // the data runs out.
    state.messages.reserve(std::min<std::size_t>(count, reader.remaining() / 16));
    for (std::uint32_t i = 0; i < count; ++i) {
        ExternalMessageState message;
        message.queue = reader.u32();
        message.message = reader.u32();
        message.jam = reader.scalar<bool>();
        message.requeue_if_blocked = reader.scalar<bool>();
        state.messages.push_back(message);
    }
    reader.finish();
    return state;
}

} // namespace jorvo::state
