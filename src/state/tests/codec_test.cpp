/*
 * Pins down the bytes that Writer produces and the input that Reader refuses. Payloads are made by
 * Writer, or by hand where the input has to be malformed, and are then compared byte for byte or
 * read back. Refusals are compared by message through runtime_error_of, whose result is the empty
 * string when nothing was thrown. The expected messages come from codec_messages.hpp, apart from
 * the blob errors, which are spelled out here.
 */
#include "jorvo/state/codec.hpp"

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"

#include "codec_messages.hpp"

#include <limits>
#include <memory>

namespace jorvo::state {
namespace {

using jorvo_test::Bytes;
using jorvo_test::runtime_error_of;

// One message covers both reasons to refuse a blob: a length above the caller's maximum and a
// length beyond the bytes left.
constexpr const char* bad_extent = "Invalid state owner extent";

// Built with shifts instead of Writer, so the reader's range checks are tested without relying on
// the encoder.
Bytes le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

TEST(SectionCodec, ScalarsAreLittleEndianWordsAndU64IsLowHalfFirst) {
    Writer writer;
    writer.u32(0x11223344u);
    writer.u64(0x0000000100000002ull);
    // Narrow types still fill a whole word: 0xAB is stored as AB 00 00 00, and -2 as its 32-bit
    // two's complement, FE FF FF FF.
    writer.scalar(true);
    writer.scalar(std::uint8_t{0xAB});
    writer.scalar(std::uint16_t{0xBEEF});
    writer.scalar(std::int32_t{-2});
    writer.scalar(1.0f);
    const Bytes expected = {0x44, 0x33, 0x22, 0x11,                         // u32
                            0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // u64
                            0x01, 0x00, 0x00, 0x00,                         // true
                            0xAB, 0x00, 0x00, 0x00,                         // u8
                            0xEF, 0xBE, 0x00, 0x00,                         // u16
                            0xFE, 0xFF, 0xFF, 0xFF,                         // -2
                            0x00, 0x00, 0x80, 0x3F};                        // 1.0f
    EXPECT_EQ(writer.bytes(), expected);
    // bytes() hands over the buffer and leaves the writer empty, so a second call returns nothing.
    // Tests below reuse one writer on the strength of this.
    EXPECT_TRUE(writer.bytes().empty());
}

// One field list for both directions, the way participants describe their
// payloads.
struct Fields {
    bool flag = false;
    std::uint8_t small = 0;
    std::uint16_t medium = 0;
    std::uint32_t word = 0;
    std::int32_t signed_word = 0;
    float real = 0;
    std::uint64_t wide = 0;
    // Floats compare by value, so a NaN case could not pass here even after an exact round trip.
    bool operator==(const Fields&) const = default;
};

// get must read in this same order, since the payload does not name its fields.
void put(Writer& w, const Fields& f) {
    w.scalar(f.flag);
    w.scalar(f.small);
    w.scalar(f.medium);
    w.scalar(f.word);
    w.scalar(f.signed_word);
    w.scalar(f.real);
    w.u64(f.wide);
}

Fields get(Reader& r) {
    Fields f;
    f.flag = r.scalar<bool>();
    f.small = r.scalar<std::uint8_t>();
    f.medium = r.scalar<std::uint16_t>();
    f.word = r.scalar<std::uint32_t>();
    f.signed_word = r.scalar<std::int32_t>();
    f.real = r.scalar<float>();
    f.wide = r.u64();
    return f;
}

TEST(SectionCodec, FieldsRoundTripAtTheirExtremes) {
    const Fields cases[] = {
        {},
        {true, 255, 65535, 0xFFFFFFFFu, std::numeric_limits<std::int32_t>::min(), -0.0f, ~0ull},
        {true, 1, 2, 3, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<float>::infinity(),
         0x8000000000000001ull},
    };
    for (const Fields& fields : cases) {
        Writer writer;
        put(writer, fields);
        const Bytes payload = writer.bytes();
        // Six scalars of 4 bytes and one u64 of 8 make 6 * 4 + 8 = 32, whatever the values are.
        ASSERT_EQ(payload.size(), 32u);
        Reader reader(payload);
        EXPECT_EQ(get(reader), fields);
        EXPECT_EQ(reader.remaining(), 0u);
        EXPECT_NO_THROW(reader.finish());
    }
}

TEST(SectionCodec, NarrowFieldsAreRangeCheckedOnRead) {
    struct Case {
        const char* label;
        std::uint32_t stored;
        std::function<void(Reader&)> read;
        const char* error; // "" when accepted
    };
    // For the narrow types the largest value that fits is paired with the next one: 255 and 256,
    // 65535 and 65536. Types of full width accept every bit pattern, so 0xFFFFFFFF reads as -1
    // when signed.
    const Case cases[] = {
        {"bool 0", 0, [](Reader& r) { EXPECT_FALSE(r.scalar<bool>()); }, ""},
        {"bool 1", 1, [](Reader& r) { EXPECT_TRUE(r.scalar<bool>()); }, ""},
        {"bool 2", 2, [](Reader& r) { r.scalar<bool>(); }, out_of_range},
        {"u8 255", 255, [](Reader& r) { EXPECT_EQ(r.scalar<std::uint8_t>(), 255); }, ""},
        {"u8 256", 256, [](Reader& r) { r.scalar<std::uint8_t>(); }, out_of_range},
        {"u16 65535", 65535, [](Reader& r) { EXPECT_EQ(r.scalar<std::uint16_t>(), 65535); }, ""},
        {"u16 65536", 65536, [](Reader& r) { r.scalar<std::uint16_t>(); }, out_of_range},
        {"u32 max", 0xFFFFFFFFu, [](Reader& r) { EXPECT_EQ(r.scalar<std::uint32_t>(), 0xFFFFFFFFu); }, ""},
        {"i32 max bits", 0xFFFFFFFFu, [](Reader& r) { EXPECT_EQ(r.scalar<std::int32_t>(), -1); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes payload = le32(c.stored);
        Reader reader(payload);
        EXPECT_EQ(runtime_error_of([&] { c.read(reader); }), c.error);
    }
}

TEST(SectionCodec, ReadsPastTheEndAreTruncated) {
    struct Case {
        const char* label;
        Bytes payload;
        std::function<void(Reader&)> read;
    };
    // In the u64 case the low half reads well and only two of the four high bytes are there. A
    // blob whose length word itself is cut counts as truncated, unlike one whose length is
    // complete but too large, which gets the extent error.
    const Case cases[] = {
        {"u32 with three bytes", {0xFF, 0xFF, 0xFF}, [](Reader& r) { r.u32(); }},
        {"u32 with none", {}, [](Reader& r) { r.u32(); }},
        {"bool with three bytes", {1, 0, 0}, [](Reader& r) { r.scalar<bool>(); }},
        {"u64 high half missing", {2, 0, 0, 0, 1, 0}, [](Reader& r) { r.u64(); }},
        {"blob length cut", {1, 0}, [](Reader& r) { r.blob(16); }},
        {"raw bytes one short", {1, 2, 3}, [](Reader& r) { r.raw(4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Reader reader(c.payload);
        EXPECT_EQ(runtime_error_of([&] { c.read(reader); }), truncated);
    }
}

TEST(SectionCodec, FourBytesFinishCleanlyAndAFifthIsTrailing) {
    const Bytes four = {7, 0, 0, 0};
    Reader exact(four);
    EXPECT_EQ(exact.u32(), 7u);
    EXPECT_NO_THROW(exact.finish());

    const Bytes five = {7, 0, 0, 0, 0};
    Reader extra(five);
    EXPECT_EQ(extra.u32(), 7u);
    // Asking what remains does not fail; the fifth byte becomes an error only in finish().
    EXPECT_EQ(extra.remaining(), 1u);
    EXPECT_EQ(runtime_error_of([&] { extra.finish(); }), trailing);
}

TEST(SectionCodec, BlobsAreLengthPrefixedViewsWithinTheirExtent) {
    Writer writer;
    writer.blob({});
    // The length word counts the contents and not itself, so an empty blob is four zero bytes.
    // This call also empties the writer, and the next payload starts afresh.
    EXPECT_EQ(writer.bytes(), (Bytes{0, 0, 0, 0}));

    const Bytes inner = {9, 8, 7};
    writer.blob(inner);
    const Bytes payload = writer.bytes();
    EXPECT_EQ(payload, (Bytes{3, 0, 0, 0, 9, 8, 7}));

    Reader whole(payload);
    const auto view = whole.blob(3);
    EXPECT_EQ(Bytes(view.begin(), view.end()), inner);
    // The view starts right behind the 4-byte length and points into the payload, which therefore
    // has to outlive it.
    EXPECT_EQ(view.data(), payload.data() + 4) << "a blob is a view, not a copy";
    EXPECT_EQ(whole.remaining(), 0u);

    const Bytes zero_length = {0, 0, 0, 0};
    Reader empty(zero_length);
    EXPECT_TRUE(empty.blob(0).empty());

    struct Case {
        const char* label;
        Bytes payload;
        std::size_t max;
    };
    // The last case sets no real maximum, so the bytes left must refuse it. Added to offset 4 in
    // 32 bits, its length would wrap to 3 and look small.
    const Case refused[] = {
        {"one byte more than left", {4, 0, 0, 0, 9, 8, 7}, 100},
        {"within the bytes but above the maximum", {3, 0, 0, 0, 9, 8, 7}, 2},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 1}, ~std::size_t{0}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.label);
        Reader reader(c.payload);
        EXPECT_EQ(runtime_error_of([&] { reader.blob(c.max); }), bad_extent);
    }
}

TEST(SectionCodec, RawBytesTravelAsTheyAreWithoutALength) {
    Writer writer;
    // raw() stores no length, so the reader must learn the count some other way, here from the
    // word in front. The empty raw() below adds nothing: 4 + 2 = 6 bytes in all.
    writer.u32(2);
    writer.raw(Bytes{9, 8});
    writer.raw({});
    const Bytes payload = writer.bytes();
    EXPECT_EQ(payload, (Bytes{2, 0, 0, 0, 9, 8}));
    Reader reader(payload);
    EXPECT_EQ(reader.u32(), 2u);
    const auto view = reader.raw(2);
    EXPECT_EQ(Bytes(view.begin(), view.end()), (Bytes{9, 8}));
    EXPECT_EQ(view.data(), payload.data() + 4);
    // Reading zero bytes at the very end gives an empty view and is not truncation.
    EXPECT_TRUE(reader.raw(0).empty());
    EXPECT_NO_THROW(reader.finish());
}

TEST(SectionCodec, BlobAbove128MiBIsRefusedBeforeAnythingIsAppended) {
    // Never touched: the size is refused before any byte is read.
    const std::size_t size = max_blob_size + 1;
    const std::unique_ptr<std::uint8_t[]> big(new std::uint8_t[size]);
    Writer writer;
    writer.u32(5);
    EXPECT_EQ(runtime_error_of([&] { writer.blob({big.get(), size}); }), "Oversized state owner");
    // Only the earlier word is left, which shows that the refusal comes before even the blob's
    // length word is appended.
    EXPECT_EQ(writer.bytes(), le32(5));
}

} // namespace
} // namespace jorvo::state
