/*
 * Pins the byte layout of four save-state sections (save media, events, timers and overlays) and
 * the text of each refusal by their decoders. For each section, one test encodes a known state,
 * checks words at fixed offsets or the whole payload, and decodes it back. A second test damages a
 * good payload or builds a bad one and passes the cases to expect_refusals. Limits are tried from
 * both sides: the largest count decodes and one more is refused.
 */
#include "jorvo/state/codec.hpp"
#include "jorvo/state/events.hpp"
#include "jorvo/state/overlays.hpp"
#include "jorvo/state/save_media.hpp"
#include "jorvo/state/timers.hpp"

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"

#include "codec_messages.hpp"

namespace jorvo::state {
namespace {

using jorvo_test::Bytes;
using jorvo_test::runtime_error_of;

// Assembles the word by hand, so the byte order is checked without the codec's own reader. Each
// byte is widened before the shift, which keeps a top byte of 0x80 or more out of the sign bit of
// an int. The index is unchecked, so tests assert the payload's size first.
std::uint32_t word_at(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// Overwrites four bytes in place and never grows the payload, so the offset must lie at least four
// bytes before its end.
void put_word(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// One refusal of a decoder: the payload and the whole text it throws.
struct RefusalCase {
    const char* label;
    Bytes payload;
    const char* message;
};

// Compares the full text, so a payload turned away by another check than the one its case is about
// fails the test.
template <std::size_t N, typename Decode>
void expect_refusals(const RefusalCase (&cases)[N], Decode decode) {
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(runtime_error_of([&] { decode(c.payload); }), c.message);
    }
}

// A copy of good with one change made to it.
template <typename Change>
Bytes changed(Bytes good, Change change) {
    change(good);
    return good;
}

// Uses the codec's Writer, so these expectations fix the order and number of the words, while
// word_at and the literal byte lists fix the order of bytes within one.
Bytes words(std::initializer_list<std::uint32_t> values) {
    Writer writer;
    for (const std::uint32_t value : values) {
        writer.u32(value);
    }
    return writer.bytes();
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Save media --------------------------------------------------------

SaveMediaState media(std::size_t size) {
    SaveMediaState state;
    state.save_type = tolvak::SaveType::sram;
    state.bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        // 31 is odd, so the low byte takes 256 different values before repeating, and a shifted or
        // swapped byte in the image shows.
        state.bytes[i] = static_cast<std::uint8_t>(i * 31 + 1);
    }
    for (std::size_t i = 0; i < state.flash_write_buffer.size(); ++i) {
        state.flash_write_buffer[i] = static_cast<std::uint8_t>(0xFF - i);
    }
    for (std::size_t i = 0; i < state.pi_handles.size(); ++i) {
        state.pi_handles[i] = static_cast<std::uint8_t>(i);
    }
    return state;
}

TEST(SaveMediaSection, LayoutAndRoundTrip) {
    for (const std::size_t size : {0u, 1u, 512u, 0x8000u}) {
        SCOPED_TRACE(size);
        const SaveMediaState state = media(size);
        const Bytes payload = encode_save_media(state);
        // Image and write-buffer bytes take a word each. The 800 fixed bytes are 12 of header, 512
        // for the write buffer and 276 for the handle block, so a one-byte image gives 804.
        ASSERT_EQ(payload.size(), 800 + 4 * size);
        EXPECT_EQ(word_at(payload, 0), 1u);
        EXPECT_EQ(word_at(payload, 4), 3u);
        EXPECT_EQ(word_at(payload, 8), size);
        if (size > 0) {
            EXPECT_EQ(word_at(payload, 12 + 4 * (size - 1)), state.bytes.back());
        }
        EXPECT_EQ(word_at(payload, 12 + 4 * size), 0xFFu); // first write-buffer byte
        // The handle block as little-endian words of its bytes in order.
        EXPECT_EQ(word_at(payload, 524 + 4 * size), 0x03020100u);
        // The last handle word: byte 272 holds 272 mod 256 = 0x10, and the three after it count on
        // from there.
        EXPECT_EQ(word_at(payload, 524 + 4 * size + 272), 0x13121110u);
        EXPECT_EQ(decode_save_media(payload), state);
    }
}

TEST(SaveMediaSection, DecoderRefusals) {
    const Bytes good = encode_save_media(media(4));
    // The image has four bytes, stored as words at 12 to 27, so the write buffer starts at 12 +
    // 16. A word of 256 must be refused, not cut down to 0. The announced 0x100001 is one above
    // the limit, and its text shows that the size is checked before the image is read.
    const RefusalCase cases[] = {
        {"schema 2", changed(good, [](Bytes& b) { put_word(b, 0, 2); }), "Unsupported save-media state schema"},
        {"empty", {}, truncated},
        {"1,048,577 bytes announced, none present", words({1, 3, 0x100001}), "Invalid saved media size"},
        {"image byte stored as 256", changed(good, [](Bytes& b) { put_word(b, 12, 256); }), out_of_range},
        {"write-buffer byte stored as 256", changed(good, [](Bytes& b) { put_word(b, 12 + 16, 256); }), out_of_range},
        {"one byte extra", changed(good, [](Bytes& b) { b.push_back(0); }), trailing},
        {"one byte short", changed(good, [](Bytes& b) { b.pop_back(); }), truncated},
    };
    expect_refusals(cases, [](const Bytes& payload) { decode_save_media(payload); });
    // The largest medium decodes.
    const SaveMediaState largest = media(0x100000);
    EXPECT_EQ(decode_save_media(encode_save_media(largest)), largest);
}

// ---- Events ------------------------------------------------------------

VideoState video() {
    VideoState state;
    // The halves differ, so writing them in the wrong order would show.
    state.vi_sequence = 0x0000000100000002ull;
    state.current_slot = 1;
    state.field = 1;
    state.retrace_countdown = 2;
    std::uint32_t next = 0x80100000u;
    for (auto& slot : state.slots) {
        // Seven words, 28 bytes a slot: the first slot starts at 24, the second at 52 and the
        // registers at 80.
        slot = {next, next + 4, next + 8, next + 12, 0xDEAD0000u + next % 7, 0xC0FFEEu, 3};
        next += 0x100;
    }
    for (std::size_t i = 0; i < 14; ++i) {
        state.vi_registers[i] = 0x1000u + static_cast<std::uint32_t>(i);
        state.presented_registers[i] = 0x2000u + static_cast<std::uint32_t>(i);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        state.event_messages[i] = 0x80200000u + 4 * static_cast<std::uint32_t>(i);
    }
    return state;
}

TEST(EventsSection, LayoutAndRoundTrip) {
    const VideoState defaults;
    const Bytes empty = encode_events(defaults, {});
    // 24 bytes of header, two slots of 28, two register blocks of 56, eight event messages of 4
    // and the count of 4 make 228.
    ASSERT_EQ(empty.size(), 228u);
    EXPECT_EQ(Bytes(empty.end() - 4, empty.end()), Bytes(4, 0));
    EXPECT_EQ(word_at(empty, 12), 1u) << "retrace countdown defaults to 1";

    const VideoState state = video();
    // The first two records have opposite flags, so swapping jam and requeue would show.
    const std::vector<ExternalMessageState> messages = {
        {0x80300000u, 7, false, true}, {0x80300010u, 0xFFFFFFFFu, true, false}, {0x80300020u, 0, true, true}};
    const Bytes payload = encode_events(state, messages);
    ASSERT_EQ(payload.size(), 228u + 16 * messages.size());
    EXPECT_EQ(word_at(payload, 0), 1u);
    EXPECT_EQ(word_at(payload, 4), state.current_slot);
    EXPECT_EQ(word_at(payload, 8), state.field);
    EXPECT_EQ(word_at(payload, 12), state.retrace_countdown);
    // The 64-bit sequence is stored low word first: 2, then 1.
    EXPECT_EQ(Bytes(payload.begin() + 16, payload.begin() + 24), (Bytes{2, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(word_at(payload, 24), state.slots[0].mode);
    EXPECT_EQ(word_at(payload, 24 + 24), state.slots[0].retrace_interval);
    EXPECT_EQ(word_at(payload, 52), state.slots[1].mode);
    EXPECT_EQ(word_at(payload, 80), state.vi_registers[0]);
    // The presented registers start at 136, and 52 is 13 * 4, the last of the fourteen.
    EXPECT_EQ(word_at(payload, 136 + 52), state.presented_registers[13]);
    EXPECT_EQ(word_at(payload, 192), state.event_messages[0]);
    EXPECT_EQ(word_at(payload, 224), 3u);
    EXPECT_EQ(word_at(payload, 228 + 16 + 8), 1u);  // second record's jam
    EXPECT_EQ(word_at(payload, 228 + 16 + 12), 0u); // and requeue flag

    const EventsState decoded = decode_events(payload);
    EXPECT_EQ(decoded.video, state);
    EXPECT_EQ(decoded.messages, messages);
}

TEST(EventsSection, DecoderRefusals) {
    const std::vector<ExternalMessageState> one = {{0x80300000u, 7, false, true}};
    const Bytes good = encode_events(video(), one);
    // N = 65,537 with enough bytes after it for every record.
    Bytes too_many = encode_events(video(), {});
    // The count is the last word of the fixed part, at 224. One above the limit, it needs 228 + 16
    // * 65,537 = 1,048,820 bytes to rule out a short payload as the cause.
    put_word(too_many, 224, 0x10001);
    too_many.resize(228 + 16 * 0x10001, 0);

    // The cut at 200 falls after two of the eight event messages, and the one at 224 just before
    // the count. Flags are whole words that may hold 0 or 1, so 2 is refused and not read as true.
    const RefusalCase cases[] = {
        {"schema 2", changed(good, [](Bytes& b) { put_word(b, 0, 2); }), "Unsupported event state schema"},
        {"cut after the register blocks", Bytes(good.begin(), good.begin() + 200), truncated},
        {"count missing", Bytes(good.begin(), good.begin() + 224), truncated},
        {"65,537 messages", too_many, "Invalid saved pending message count"},
        {"jam stored as 2", changed(good, [](Bytes& b) { put_word(b, 228 + 8, 2); }), out_of_range},
        {"requeue stored as 2", changed(good, [](Bytes& b) { put_word(b, 228 + 12, 2); }), out_of_range},
        {"record cut short", changed(good, [](Bytes& b) { b.pop_back(); }), truncated},
        {"one byte extra", changed(good, [](Bytes& b) { b.push_back(0); }), trailing},
    };
    expect_refusals(cases, [](const Bytes& payload) { decode_events(payload); });

    // 65,536 messages, the most the decoder takes.
    const std::vector<ExternalMessageState> most(0x10000, ExternalMessageState{0x80300000u, 1, true, false});
    EXPECT_EQ(decode_events(encode_events({}, most)).messages, most);
}

// ---- Timers ------------------------------------------------------------

TEST(TimersSection, LayoutAndRoundTrip) {
    EXPECT_EQ(encode_timers({}), words({1, 0, 0, 0, 0, 0}));
    // The addresses are out of numeric order on purpose: the list must come back in the order
    // given, not sorted.
    const TimerState state{0x0000000100000002ull, 0xFFFFFFFF00000003ull, {0x80200010u, 0x80200008u, 0x807FFFE0u}};
    const Bytes payload = encode_timers(state);
    EXPECT_EQ(payload, words({1, 2, 1, 3, 0xFFFFFFFFu, 3, 0x80200010u, 0x80200008u, 0x807FFFE0u}));
    EXPECT_EQ(decode_timers(payload), state);
    EXPECT_TRUE(decode_timers(encode_timers({})).timers.empty());
}

TEST(TimersSection, DecoderRefusals) {
    const Bytes good = encode_timers({5, 4, {0x80200010u, 0x80200008u}});
    // The count is at offset 20 and two addresses follow it. Unlike the event and overlay records,
    // an address cut short is reported as a bad count: 7 bytes cannot hold two addresses. One byte
    // too many passes that check and is caught at the end as trailing data. The oversized list
    // comes with all its bytes, so the limit is what refuses it.
    const RefusalCase cases[] = {
        {"schema 2", changed(good, [](Bytes& b) { put_word(b, 0, 2); }), "Unsupported timer state schema"},
        {"3 announced, room for 2", changed(good, [](Bytes& b) { put_word(b, 20, 3); }), "Invalid saved timer count"},
        {"more than 2,097,152", cat(words({1, 0, 0, 0, 0, 0x200001}), Bytes(4 * 0x200001, 0)),
         "Invalid saved timer count"},
        {"count missing", Bytes(good.begin(), good.begin() + 20), truncated},
        {"address cut short", changed(good, [](Bytes& b) { b.pop_back(); }), "Invalid saved timer count"},
        {"one byte extra", changed(good, [](Bytes& b) { b.push_back(0); }), trailing},
    };
    expect_refusals(cases, [](const Bytes& payload) { decode_timers(payload); });
    // Exactly at the limit, with every address zero: the decoder does not judge the addresses
    // themselves.
    EXPECT_EQ(decode_timers(cat(words({1, 0, 0, 0, 0, 0x200000}), Bytes(4 * 0x200000, 0))).timers.size(), 0x200000u);
}

// ---- Overlays ----------------------------------------------------------

TEST(OverlaySection, LayoutAndRoundTrip) {
    const std::vector<OverlayBinding> none;
    EXPECT_EQ(encode_overlays(none), words({1, 0}));
    EXPECT_TRUE(decode_overlays(words({1, 0})).empty());

    const std::vector<OverlayBinding> inventory = {{0x00A10000u, 0x80400000u, 0x1230u},
                                                   {0x00B20000u, 0x80500000u, 0x40u}};
    const Bytes payload = encode_overlays(inventory);
    EXPECT_EQ(payload, words({1, 2, 0x00A10000u, 0x80400000u, 0x1230u, 0x00B20000u, 0x80500000u, 0x40u}));
    EXPECT_EQ(decode_overlays(payload), inventory);

    // 1,024 identical records decode, since overlaps are not this decoder's concern;
    // PreparedOverlays refuses those.
    const std::vector<OverlayBinding> most(1024, OverlayBinding{1, 0x80000000u, 4});
    EXPECT_EQ(decode_overlays(encode_overlays(most)), most);
}

TEST(OverlaySection, DecoderRefusals) {
    const Bytes record = words({0x00A10000u, 0x80400000u, 0x1230u});
    const Bytes two = cat(cat(words({1, 2}), record), record);
    // Three records announced with bytes for one is a bad count, yet two records lacking a single
    // byte pass the count check and fail on reading the last word. The limit of 1,024 holds
    // whether or not the bytes are there.
    const RefusalCase cases[] = {
        {"three bytes", {1, 0, 0}, truncated},
        {"schema 2", words({2, 0}), "Unsupported overlay state schema"},
        {"schema alone", words({1}), truncated},
        {"1,025 records, with the bytes for them", cat(words({1, 1025}), Bytes(12 * 1025, 0)),
         "Invalid overlay state count"},
        {"1,025 records, nothing after", words({1, 1025}), "Invalid overlay state count"},
        {"more records than the section holds", cat(words({1, 3}), record), "Invalid overlay state count"},
        {"last record cut short", Bytes(two.begin(), two.end() - 1), truncated},
        {"one byte extra", cat(two, {0}), trailing},
    };
    expect_refusals(cases, [](const Bytes& payload) { decode_overlays(payload); });
}

} // namespace
} // namespace jorvo::state
