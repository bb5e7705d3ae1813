// The renderer's save-state stream against byte fixtures written by hand:
// every scalar eight little-endian bytes, the field-range, float, extent and
// budget checks, and the VI, VI history, tile and vector records.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xelu/state/state_io.hpp"

namespace XELU::StateIO {
namespace {

using Bytes = std::vector<uint8_t>;
// It has no enumerators, but its fixed 32-bit underlying type makes every 32-bit pattern a valid
// value, so the cases can store -1 and -2 in it.
enum class Kind : uint32_t {
};

// Builds the fixtures without the Writer, so an error in the Writer's byte order cannot hide the
// same error in the Reader. The low byte goes first: 256 becomes 00 01 followed by six zero bytes.
Bytes le(std::initializer_list<uint64_t> words) {
    Bytes bytes;
    for (uint64_t word : words) {
        for (int i = 0; i < 8; i++) {
            bytes.push_back(uint8_t(word >> (i * 8)));
        }
    }
    return bytes;
}

// Copies the bits instead of converting the number, so a NaN keeps its pattern. The upper 32 bits
// of the returned word are zero, as the stream demands of a float: 1.5f gives 0x3FC00000.
uint64_t floatWord(float value) {
    uint32_t pattern;
    std::memcpy(&pattern, &value, 4);
    return pattern;
}

// A visible 16-bit VI whose picture is 320 by 240 pixels at `address`.
VI visibleVI(uint32_t address) {
    VI vi = {};
    vi.status = 2;
    vi.width = 320;
    // The origin lies one row past the picture's start: 320 pixels of two bytes are 640 bytes. The
    // extent cases count from `address`, not from this register.
    vi.origin = address + 640;
    // The high half is the start and the low half the end: 748 - 108 is 640 columns, which the
    // half scale of 0x200 against 0x400 brings to 320.
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = (37u << 16) | 511u;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// The words stand in the order the record has in the stream, where the origin comes before the
// width. A change to the order in vi() must be matched here.
Bytes viBytes(const VI& vi) {
    return le({vi.status, vi.origin, vi.width, vi.vIntr, vi.vCurrent, vi.burst, vi.vSync, vi.hSync, vi.leap, vi.hStart,
               vi.vStart, vi.vBurst, vi.xScale, vi.yScale});
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// fmt, siz, line, tmem, palette, cms, cmt, masks, maskt, shifts, shiftt, uls, ult, lrs, lrt
Bytes tileBytes(uint64_t siz, uint64_t line, uint64_t uls) {
    // Fifteen words, 120 bytes. The three parameters are the fields whose limits the cases test;
    // the rest stay 0 so that they cannot cause a refusal of their own.
    return le({0, siz, line, 0, 0, 0, 0, 0, 0, 0, 0, uls, 0, 0, 0});
}

// One fixture with the read applied to it. The read may hold its own expectations on the value,
// which run only if the Reader did not throw first.
struct ReadCase {
    const char* label;
    Bytes bytes;
    std::function<void(Reader&)> read;
    // Empty: the read succeeds and uses up the bytes.
    std::string failure;
};

TEST(StateIOTest, ReadsAndRefusesByteFixtures) {
    constexpr uint64_t ramEnd = 0x800000;
    // The highest start at which the whole picture still fits: 0x800000 less 153,600 bytes is
    // 0x7DA800.
    const uint32_t lastFit = uint32_t(ramEnd - 320 * 240 * 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<ReadCase> cases = {
        {"u8 255", le({255}),
         [](Reader& r) {
             uint8_t v = 0;
             r.scalar(v);
             EXPECT_EQ(v, 255);
         },
         ""},
        {"u8 256", le({256}),
         [](Reader& r) {
             uint8_t v = 7;
             r.scalar(v);
         },
         "Renderer integer outside field range"},
        {"u16 65535", le({65535}),
         [](Reader& r) {
             uint16_t v = 0;
             r.scalar(v);
             EXPECT_EQ(v, 65535);
         },
         ""},
        {"u16 65536", le({65536}),
         [](Reader& r) {
             uint16_t v;
             r.scalar(v);
         },
         "Renderer integer outside field range"},
        {"u32 2^32", le({1ull << 32}),
         [](Reader& r) {
             uint32_t v;
             r.scalar(v);
         },
         "Renderer integer outside field range"},
        {"int -1", Bytes(8, 0xFF),
         [](Reader& r) {
             // A negative integer is stored sign-extended to 64 bits, so -1 is eight bytes of
             // 0xFF.
             int32_t v = 0;
             r.scalar(v);
             EXPECT_EQ(v, -1);
         },
         ""},
        {"int -1 without sign extension", le({0xFFFFFFFFull}),
         [](Reader& r) {
             // As a 64-bit number these bytes are 4294967295, above the largest int32_t, so they
             // are refused and not wrapped to -1.
             int32_t v;
             r.scalar(v);
         },
         "Renderer integer outside field range"},
        {"bool 1", le({1}),
         [](Reader& r) {
             bool v = false;
             r.scalar(v);
             EXPECT_TRUE(v);
         },
         ""},
        {"bool 2", le({2}),
         [](Reader& r) {
             bool v;
             r.scalar(v);
         },
         "Renderer integer outside field range"},
        {"u64 all ones", le({~0ull}),
         [](Reader& r) {
             uint64_t v = 0;
             r.scalar(v);
             EXPECT_EQ(v, ~0ull);
         },
         ""},
        {"float 1.5", le({floatWord(1.5f)}),
         [](Reader& r) {
             float v = 0;
             r.scalar(v);
             EXPECT_EQ(v, 1.5f);
         },
         ""},
        {"float upper byte", le({floatWord(1.5f) | (1ull << 56)}),
         [](Reader& r) {
             // The pattern of 1.5f is intact in the low four bytes, but bit 56 sets the eighth
             // byte, which has to be zero.
             float v;
             r.scalar(v);
         },
         "Invalid renderer float representation"},
        {"float NaN scalar", le({floatWord(nan)}),
         [](Reader& r) {
             // A lone float may be NaN. Finiteness is checked by the vector records, as the float3
             // and float4 cases below show.
             float v;
             r.scalar(v);
             EXPECT_TRUE(std::isnan(v));
         },
         ""},
        {"enum -1", Bytes(8, 0xFF),
         [](Reader& r) {
             // Enums are sign-extended like signed integers, even though the underlying type here
             // is unsigned.
             Kind v;
             r.scalar(v);
             EXPECT_EQ(int32_t(v), -1);
         },
         ""},
        {"enum outside 32 bits", le({1ull << 32}),
         [](Reader& r) {
             Kind v;
             r.scalar(v);
         },
         "Renderer enum outside field range"},
        {"scalar cut seven bytes in", Bytes(7, 0),
         [](Reader& r) {
             uint64_t v;
             r.scalar(v);
         },
         "Truncated renderer save-state scalar"},
        {"run of the bytes left", concat({le({3}), Bytes{1, 2, 3}}), [](Reader& r) { EXPECT_EQ(r.run().size(), 3u); },
         ""},
        {"run one past the end", concat({le({4}), Bytes{1, 2, 3}}), [](Reader& r) { r.run(); },
         "Invalid renderer save-state byte extent"},
        {"run past 128 MiB", le({FileBudget + 1}), [](Reader& r) { r.run(); },
         "Invalid renderer save-state byte extent"},
        {"count at bound", le({16}),
         [](Reader& r) {
             // The bound is inclusive: 16 of at most 16 passes, and 17 in the next case does not.
             uint64_t n;
             r.count(n, 16);
             EXPECT_EQ(n, 16u);
         },
         ""},
        {"count above bound", le({17}),
         [](Reader& r) {
             uint64_t n;
             r.count(n, 16);
         },
         "Renderer save-state collection exceeds bound"},
        {"float3 with NaN x", le({floatWord(nan), 0, 0}),
         [](Reader& r) {
             interop::float3 v;
             vector3(r, v);
         },
         "Non-finite saved renderer vector"},
        {"float4 with infinite w", le({0, 0, 0, floatWord(std::numeric_limits<float>::infinity())}),
         [](Reader& r) {
             interop::float4 v;
             vector4<Reader>(r, v);
         },
         "Non-finite saved renderer color"},
        {"blanked VI with any registers", le({0, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0x3FF0000, 0, 0, 0, 0}),
         [](Reader& r) {
             // With a status of 0 the picture is blanked, so neither the geometry nor the RAM
             // extent is checked, and an origin far outside RAM is read back as it stands.
             VI v;
             vi<Reader>(r, v);
             EXPECT_EQ(v.origin, 0xFFFFFFFFu);
         },
         ""},
        {"visible VI ending at the end of RAM", viBytes(visibleVI(lastFit)),
         [](Reader& r) {
             // The picture's last byte is the last byte of RAM, so the end is allowed to equal
             // 0x800000.
             VI v;
             vi<Reader>(r, v);
         },
         ""},
        {"visible VI two bytes past the end of RAM", viBytes(visibleVI(lastFit + 2)),
         [](Reader& r) {
             VI v;
             vi<Reader>(r, v);
         },
         "Saved VI extends outside game RAM"},
        {"visible VI of width 0", viBytes([&] {
             VI v = visibleVI(0);
             v.width = 0;
             return v;
         }()),
         [](Reader& r) {
             VI v;
             vi<Reader>(r, v);
         },
         "Invalid saved visible VI geometry"},
        {"visible VI with its end before its start", viBytes([&] {
             VI v = visibleVI(0);
             // The halves are swapped: the start is 511 and the end 37, so the height would be
             // negative.
             v.vStart = (511u << 16) | 37u;
             return v;
         }()),
         [](Reader& r) {
             VI v;
             vi<Reader>(r, v);
         },
         "Invalid saved visible VI geometry"},
        {"history factor cursor 2", concat({Bytes(3 * 15 * 8, 0), le({0, 0, 0, 1, 2})}),
         [](Reader& r) {
             // The three records of 15 words are all zero. Of the five words after them, the
             // fourth is the VI cursor and the fifth the factor cursor. Both index three entries,
             // so 2 is the last valid value.
             VIHistory h;
             history<Reader>(r, h);
             EXPECT_EQ(h.factorIndex, 2);
         },
         ""},
        {"history factor cursor 3", concat({Bytes(3 * 15 * 8, 0), le({0, 0, 0, 0, 3})}),
         [](Reader& r) {
             VIHistory h;
             history<Reader>(r, h);
         },
         "Invalid saved VI history cursor"},
        {"history VI cursor -1", concat({Bytes(3 * 15 * 8, 0), le({0, 0, 0, ~0ull, 0})}),
         [](Reader& r) {
             VIHistory h;
             history<Reader>(r, h);
         },
         "Invalid saved VI history cursor"},
        {"tile uls 65535", tileBytes(3, 511, 65535),
         [](Reader& r) {
             LoadTile t;
             tile<Reader>(r, t);
             EXPECT_EQ(t.uls, 65535);
         },
         ""},
        {"tile siz 4", tileBytes(4, 0, 0),
         [](Reader& r) {
             LoadTile t;
             tile<Reader>(r, t);
         },
         "Invalid saved RDP tile"},
        {"tile line 512", tileBytes(0, 512, 0),
         [](Reader& r) {
             LoadTile t;
             tile<Reader>(r, t);
         },
         "Invalid saved RDP tile"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        Reader reader(c.bytes);
        if (c.failure.empty()) {
            EXPECT_NO_THROW(c.read(reader));
            // A read that succeeds but takes too few words would shift every later record, so
            // leftover bytes count as a failure.
            EXPECT_TRUE(reader.atEnd());
        } else {
            try {
                c.read(reader);
                // Reached only if the read did not throw. The failure is not fatal, so the
                // remaining cases still run.
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), c.failure);
            }
        }
    }
}

// The range check has to come before the assignment: 256 does not fit in a uint8_t, and the 7 must
// survive.
TEST(StateIOTest, AFailedReadLeavesTheFieldUnchanged) {
    const Bytes bytes = le({256});
    Reader reader(bytes);
    uint8_t value = 7;
    EXPECT_THROW(reader.scalar(value), std::runtime_error);
    EXPECT_EQ(value, 7);
}

TEST(StateIOTest, WritesEveryScalarAsEightLittleEndianBytes) {
    Writer writer;
    writer.scalar(uint8_t(255));
    writer.scalar(int32_t(-1));
    writer.scalar(true);
    writer.scalar(1.5f);
    // The value is widened through a signed 64-bit integer, so -2 becomes FE followed by seven
    // bytes of FF.
    writer.scalar(Kind(-2));
    writer.count(3, 4);
    const Bytes run = {9, 8, 7};
    // A run is its length as a scalar and then the raw bytes, without padding. The blob ends up 59
    // bytes long: six scalars, the length and three bytes.
    writer.run(run);
    const Bytes expected = concat({le({255}), Bytes(8, 0xFF), le({1}), le({floatWord(1.5f)}),
                                   le({uint64_t(int64_t(-2))}), le({3}), le({3}), run});
    EXPECT_EQ(writer.bytes, expected);
    EXPECT_THROW(writer.count(5, 4), std::runtime_error);
}

TEST(StateIOTest, TheWriterStopsAtTheFileBudget) {
    Writer writer;
    // Resizing the blob directly brings it near the limit without writing millions of scalars.
    // Eight bytes are left, exactly one scalar.
    writer.bytes.resize(FileBudget - 8);
    writer.scalar(uint64_t(1));
    EXPECT_EQ(writer.bytes.size(), FileBudget);

    writer.bytes.resize(FileBudget - 7);
    try {
        writer.scalar(uint64_t(1));
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Renderer save-state exceeds file budget");
    }
    // The budget is checked before anything is appended, so a refused scalar leaves no partial
    // bytes.
    EXPECT_EQ(writer.bytes.size(), FileBudget - 7);

    // A run that fills the blob exactly fits; one byte more does not.
    writer.bytes.resize(FileBudget - 16 - 8);
    // The length takes 8 bytes and the content 16, which together fill the 24 bytes left.
    writer.run(Bytes(16, 1));
    EXPECT_EQ(writer.bytes.size(), FileBudget);
    writer.bytes.resize(FileBudget - 16 - 8);
    EXPECT_THROW(writer.run(Bytes(17, 1)), std::runtime_error);
}

TEST(StateIOTest, TheWriterRefusesTheRecordsTheReaderRefuses) {
    Writer writer;
    // Two bytes past the last address that fits, as in the reader's case.
    const VI outside = visibleVI(0x800000 - 320 * 240 * 2 + 2);
    EXPECT_THROW(vi<Writer>(writer, outside), std::runtime_error);
    LoadTile wide;
    wide.line = 512;
    EXPECT_THROW(tile<Writer>(writer, wide), std::runtime_error);
    VIHistory h;
    // The cursor's valid values are 0 to 2.
    h.viIndex = 3;
    EXPECT_THROW(history<Writer>(writer, h), std::runtime_error);

    // What the writer accepts, the reader reads back the same.
    Writer good;
    const VI inside = visibleVI(0x100000);
    vi<Writer>(good, inside);
    Reader reader(good.bytes);
    VI back;
    vi<Reader>(reader, back);
    // Compares the whole structure, so registers that no check looks at must survive the round
    // trip too.
    EXPECT_EQ(std::memcmp(&back, &inside, sizeof(VI)), 0);
}

} // namespace
} // namespace XELU::StateIO
