// The 3D command sets side by side: each operation encoded the way F3D,
// F3DEX and F3DEX2 encode it, decoded to the same RSP or RDP state; then the
// encodings that only one family has and the game variants.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "gbi_bench.hpp"

namespace XELU::testing {
namespace {

using F = MicrocodeFamily;

// One operation with its command list per family. A family without a list (nullopt) has no such
// encoding and is skipped. The optional prepare step runs after the bench's reset and before the
// list; check then reads the resulting state and must hold for each family that has a list.
struct Row {
    const char* operation;
    std::optional<Commands> f3d;
    std::optional<Commands> f3dex;
    std::optional<Commands> f3dex2;
    std::function<void(GBIBench&)> prepare;
    std::function<void(GBIBench&)> check;
};

// The records sit 0x100 bytes apart from 0x5000, above the 32 preloaded vertices, which end at
// 0x4200. A 64-byte matrix or two 16-byte lights fit without reaching the next record.
constexpr uint32_t MatrixAddress = RecordAddress;
constexpr uint32_t ViewportAddress = RecordAddress + 0x100;
constexpr uint32_t LightAddress = RecordAddress + 0x200;

// The values are chosen to be told apart from defaults: the matrix has unequal scales and a
// translation of (5, 6, 7), and the two lights differ in colour and direction. The second light
// points along y alone, so as a look-at vector it normalises to exactly y = 1.
void writeRecords(GBIBench& b) {
    const float m[4][4] = {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}, {5, 6, 7, 1}};
    b.memory.fixedMatrix(MatrixAddress, m);
    b.memory.viewport(ViewportAddress, 640, 480, 511, 640, 480, 511);
    b.memory.light(LightAddress, 0x11, 0x22, 0x33, 10, 20, 30);
    b.memory.light(LightAddress + 16, 0x44, 0x55, 0x66, 0, 127, 0);
}

// The translation is in row 3, as vectors multiply from the left. The scale of 2 at [1][1] shows
// that the matrix's upper part was loaded too, since an identity matrix would have 1 there.
void expectTranslation(const float4x4& m, float x, float y, float z) {
    EXPECT_FLOAT_EQ(m[3][0], x);
    EXPECT_FLOAT_EQ(m[3][1], y);
    EXPECT_FLOAT_EQ(m[3][2], z);
    EXPECT_FLOAT_EQ(m[1][1], 2.0f);
}

// Copies the word out with memcpy because the light is held as raw bytes, which avoids an
// unaligned or aliasing read. The result is in the host's byte order, the order the checks compare
// in.
uint32_t lightWord(const RSP& rsp, uint32_t light, uint32_t word) {
    uint32_t value;
    std::memcpy(&value, rsp.lights[light].bytes + 4 * word, 4);
    return value;
}

// The lists carry no end command, as GBIBench::run appends the family's own. The same value often
// has another unit per family: two lights are 0x60 in F3D, (2 + 1) * 32 bytes, but 48 in F3DEX2, 2
// * 24 bytes. F3DEX2 also has one geometry-mode command that masks and then sets: 0xD9FFFFFF keeps
// all the bits, while 0xD97FFFFF drops 0x00800000. Its pop takes a byte count, 64 for one matrix.
const Row Rows[] = {
    {"matrix: load the model view without push", Commands{{0x01020040, MatrixAddress}},
     Commands{{0x01020040, MatrixAddress}}, Commands{{0xDA380003, MatrixAddress}}, nullptr,
     [](GBIBench& b) {
         // The push bit has the opposite sense in F3DEX2: low byte 3 is load (2) plus bit 0, and
         // bit 0 set means no push. In F3D the push bit is 4, so 0x02 loads without it.
         EXPECT_EQ(b.rsp().modelViewStackSize, 1);
         expectTranslation(b.rsp().modelViewStack[0], 5, 6, 7);
     }},
    {"matrix: push, then load the model view", Commands{{0x01060040, MatrixAddress}},
     Commands{{0x01060040, MatrixAddress}}, Commands{{0xDA380002, MatrixAddress}}, nullptr,
     [](GBIBench& b) {
         // Here F3DEX2 leaves bit 0 clear (0x02) and F3D sets bit 2 (0x06), and both push. The
         // loaded matrix must be at index 1, the new top.
         EXPECT_EQ(b.rsp().modelViewStackSize, 2);
         expectTranslation(b.rsp().modelViewStack[1], 5, 6, 7);
     }},
    {"matrix: load the projection", Commands{{0x01030040, MatrixAddress}}, Commands{{0x01030040, MatrixAddress}},
     Commands{{0xDA380007, MatrixAddress}}, nullptr,
     [](GBIBench& b) {
         // The model-view stack size is checked as well, so a projection load sent to the wrong
         // stack would show. The top of the projection stack is at its size minus one.
         EXPECT_EQ(b.rsp().modelViewStackSize, 1);
         expectTranslation(b.rsp().projStack[b.rsp().projectionStackSize - 1], 5, 6, 7);
     }},
    {"pop one model-view matrix", Commands{{0xBD000000, 0}}, Commands{{0xBD000000, 0}}, Commands{{0xD8380002, 64}},
     [](GBIBench& b) { b.rsp().modelViewStackSize = 3; },
     [](GBIBench& b) { EXPECT_EQ(b.rsp().modelViewStackSize, 2); }},
    {"vertices: three into slots 5 to 7", Commands{{0x04250030, VertexAddress + 0x100}},
     Commands{{0x040A0C00, VertexAddress + 0x100}}, Commands{{0x01003010, VertexAddress + 0x100}}, nullptr,
     [](GBIBench& b) {
         // F3D packs count minus one and slot in 0x25: 2 + 1 vertices from slot 5. F3DEX doubles
         // the slot (0x0A) and has the count from bit 10 (0x0C00 is 3 << 10). F3DEX2 gives the
         // count from bit 12 and twice the end slot: 0x10 / 2 = 8, and 8 - 3 = 5. Slots 4 and 8
         // are included to catch a load that starts early or runs long.
         for (uint32_t slot = 4; slot <= 8; slot++) {
             // Slots 5 to 7 now hold vertices 16 to 18 of the array.
             const uint32_t vertex = ((slot >= 5) && (slot <= 7)) ? (16 + slot - 5) : slot;
             // Compares the raw 16 bytes of the cache slot with RDRAM, so a vertex must be stored
             // in the same byte layout as the memory it came from.
             EXPECT_EQ(std::memcmp(b.rsp().vertices[slot].bytes, b.memory.data() + VertexAddress + 16 * vertex, 16), 0)
                 << "slot " << slot;
         }
     }},
    {"one triangle (1, 2, 3)", Commands{{0xBF000000, 0x000A141E}}, Commands{{0xBF000000, 0x00020406}},
     Commands{{0x05020406, 0}}, nullptr,
     [](GBIBench& b) {
         // F3D scales the indices by 10 (0x0A, 0x14, 0x1E), F3DEX and F3DEX2 by 2 (0x02, 0x04,
         // 0x06). A wrong divisor gives other slots here.
         EXPECT_EQ(b.triangleSlots(), (std::vector<uint32_t>{1, 2, 3}));
     }},
    {"two triangles (1, 2, 3) and (1, 3, 4)", std::nullopt, Commands{{0xB1020406, 0x00020608}},
     Commands{{0x06020406, 0x00020608}}, nullptr,
     [](GBIBench& b) {
         // Each word holds one triangle in its low three bytes, with indices doubled: 02 04 06 is
         // (1, 2, 3) and 02 06 08 is (1, 3, 4). The order of the two triangles matters to this
         // check.
         EXPECT_EQ(b.triangleSlots(), (std::vector<uint32_t>{1, 2, 3, 1, 3, 4}));
     }},
    {"quad (1, 2, 3, 4)", Commands{{0xB5000000, 0x0A141E28}},
     Commands{{0xB5000000, (1u << 25) | (2u << 17) | (3u << 9) | (4u << 1)}}, Commands{{0x07020406, 0x00020608}},
     nullptr,
     [](GBIBench& b) {
         // A quad is split along the edge from its first to its third vertex. F3D and F3DEX send
         // four indices and the decoder does the split; the F3DEX2 words already hold both
         // triangles.
         EXPECT_EQ(b.triangleSlots(), (std::vector<uint32_t>{1, 2, 3, 1, 3, 4}));
     }},
    {"set a geometry-mode bit", Commands{{0xB7000000, 0x4}}, Commands{{0xB7000000, 0x4}}, Commands{{0xD9FFFFFF, 0x4}},
     nullptr, [](GBIBench& b) { EXPECT_EQ(b.rsp().geometryMode(), 0x00800004u); }},
    {"clear a geometry-mode bit", Commands{{0xB6000000, 0x00800000}}, Commands{{0xB6000000, 0x00800000}},
     Commands{{0xD97FFFFF, 0}}, nullptr, [](GBIBench& b) { EXPECT_EQ(b.rsp().geometryMode(), 0u); }},
    {"other mode low: two bits at 3", Commands{{0xB9000302, 0x10}}, Commands{{0xB9000302, 0x10}},
     Commands{{0xE2001B01, 0x10}}, nullptr, [](GBIBench& b) { EXPECT_EQ(b.rsp().otherMode().low, 0x10u); }},
    {"other mode high: the cycle type", Commands{{0xBA001402, 0x00300000}}, Commands{{0xBA001402, 0x00300000}},
     Commands{{0xE3000A01, 0x00300000}}, nullptr,
     [](GBIBench& b) { EXPECT_EQ(b.rsp().otherMode().high, 0x00380CFFu); }},
    {"texture: tile 2, two levels, on, scales", Commands{{0xBB000A01, 0x80004000}}, Commands{{0xBB000A01, 0x80004000}},
     Commands{{0xD7000A02, 0x80004000}}, nullptr,
     [](GBIBench& b) {
         // The byte 0x0A holds the tile in its low three bits (2) and the level above them (1),
         // which is stored plus one as two levels. The on flag is 0x01 in the F3D and F3DEX words
         // but 0x02 in F3DEX2.
         EXPECT_EQ(b.rsp().textureTile, 2);
         EXPECT_EQ(b.rsp().textureLevels, 2);
         EXPECT_EQ(b.rsp().textureOn, 1);
         EXPECT_EQ(b.rsp().textureScaleS, 0x8000);
         EXPECT_EQ(b.rsp().textureScaleT, 0x4000);
     }},
    {"segment 3", Commands{{0xBC000C06, 0x00123400}}, Commands{{0xBC000C06, 0x00123400}},
     Commands{{0xDB06000C, 0x00123400}}, nullptr, [](GBIBench& b) { EXPECT_EQ(b.rsp().segments[3], 0x00123400u); }},
    {"fog multiplier and offset", Commands{{0xBC000008, 0x0100FE00}}, Commands{{0xBC000008, 0x0100FE00}},
     Commands{{0xDB080000, 0x0100FE00}}, nullptr,
     [](GBIBench& b) {
         // Both halves are signed 16-bit numbers: 0x0100 is 256 and 0xFE00 is -512. Read as
         // unsigned, the offset would be 65024.
         EXPECT_EQ(b.rsp().fogMul, 256.0f);
         EXPECT_EQ(b.rsp().fogOffset, -512.0f);
     }},
    {"two lights", Commands{{0xBC000002, 0x80000060}}, Commands{{0xBC000002, 0x80000060}}, Commands{{0xDB020000, 48}},
     nullptr, [](GBIBench& b) { EXPECT_EQ(b.rsp().lightCount, 2); }},
    {"clip ratio of edge 1", Commands{{0xBC000C04, 0x0000FFFE}}, Commands{{0xBC000C04, 0x0000FFFE}},
     Commands{{0xDB04000C, 0x0000FFFE}}, nullptr, [](GBIBench& b) { EXPECT_EQ(b.rsp().clipRatios[1], -2); }},
    {"colour of light 1", Commands{{0xBC00200A, 0xFF804000}}, Commands{{0xBC00200A, 0xFF804000}},
     Commands{{0xDB0A0018, 0xFF804000}}, nullptr,
     [](GBIBench& b) {
         // Light 1 is at byte offset 0x20 in F3D and F3DEX and 0x18 in F3DEX2, so the stride is 32
         // or 24 bytes. One command has to fill both colour words of the light.
         EXPECT_EQ(lightWord(b.rsp(), 1, 0), 0xFF804000u);
         EXPECT_EQ(lightWord(b.rsp(), 1, 1), 0xFF804000u);
     }},
    {"viewport", Commands{{0x03800010, ViewportAddress}}, Commands{{0x03800010, ViewportAddress}},
     Commands{{0xDC080008, ViewportAddress}}, [](GBIBench& b) { b.rsp().viewportChanged = false; },
     [](GBIBench& b) { EXPECT_TRUE(b.rsp().viewportChanged); }},
    {"light 1 from memory", Commands{{0x03880010, LightAddress}}, Commands{{0x03880010, LightAddress}},
     Commands{{0xDC00090A, LightAddress}}, nullptr,
     [](GBIBench& b) { EXPECT_EQ(std::memcmp(b.rsp().lights[1].bytes, b.memory.data() + LightAddress, 16), 0); }},
    {"second look-at vector", Commands{{0x03820010, LightAddress + 16}}, Commands{{0x03820010, LightAddress + 16}},
     Commands{{0xDC00030A, LightAddress + 16}}, nullptr, [](GBIBench& b) { EXPECT_EQ(b.rsp().lookAtY.y, 1.0f); }},
    {"first look-at vector", Commands{{0x03840010, LightAddress}}, Commands{{0x03840010, LightAddress}},
     Commands{{0xDC00000A, LightAddress}}, nullptr,
     [](GBIBench& b) {
         // The direction (10, 20, 30), normalised.
         const float length = std::sqrt(1400.0f);
         EXPECT_FLOAT_EQ(b.rsp().lookAtX.x, 10.0f / length);
         EXPECT_FLOAT_EQ(b.rsp().lookAtX.z, 30.0f / length);
     }},
    {"half words", Commands{{0xB4000000, 0x1111}, {0xB3000000, 0x2222}},
     Commands{{0xB4000000, 0x1111}, {0xB3000000, 0x2222}}, Commands{{0xE1000000, 0x1111}, {0xF1000000, 0x2222}},
     nullptr,
     [](GBIBench& b) {
         EXPECT_EQ(b.state.rdpHalf1, 0x1111u);
         EXPECT_EQ(b.state.rdpHalf2, 0x2222u);
     }},
    {"colour image through segment 2", Commands{{0xBC000806, 0x8000}, {0xFF10013F, 0x02000400}},
     Commands{{0xBC000806, 0x8000}, {0xFF10013F, 0x02000400}}, Commands{{0xDB060008, 0x8000}, {0xFF10013F, 0x02000400}},
     nullptr,
     [](GBIBench& b) {
         // The top byte of 0x02000400 selects segment 2, so the address is 0x8000 + 0x400. The
         // width field holds width minus one (0x13F is 319), and the size is the two bits from bit
         // 19.
         EXPECT_EQ(b.rdp().colorImage.address, 0x8400u);
         EXPECT_EQ(b.rdp().colorImage.width, 320);
         EXPECT_EQ(b.rdp().colorImage.siz, 2);
     }},
    {"texture image and depth image through segment 2",
     Commands{{0xBC000806, 0x8000}, {0xFD10001F, 0x02000100}, {0xFE000000, 0x02000800}},
     Commands{{0xBC000806, 0x8000}, {0xFD10001F, 0x02000100}, {0xFE000000, 0x02000800}},
     Commands{{0xDB060008, 0x8000}, {0xFD10001F, 0x02000100}, {0xFE000000, 0x02000800}}, nullptr,
     [](GBIBench& b) {
         // Texture and depth image addresses go through the same segment: 0x8000 + 0x100 and
         // 0x8000 + 0x800. The width field 0x1F again means one more, 32.
         EXPECT_EQ(b.rdp().texture.address, 0x8100u);
         EXPECT_EQ(b.rdp().texture.width, 32);
         EXPECT_EQ(b.rdp().depthImageAddress, 0x8800u);
     }},
    {"call a list, which returns", Commands{{0x06000000, SubListAddress}, {0xFB000000, 0x11223344}},
     Commands{{0x06000000, SubListAddress}, {0xFB000000, 0x11223344}},
     Commands{{0xDE000000, SubListAddress}, {0xFB000000, 0x11223344}},
     [](GBIBench& b) {
         // GBIBench::write ends the sub-list with the family's end command, and that is what
         // brings the walk back to the caller.
         b.write(SubListAddress, {{0xF9000000, 0x55667788}});
     },
     [](GBIBench& b) {
         // The blend colour proves that the sub-list ran, the environment colour that the walk
         // then went on with the command after the call.
         EXPECT_EQ(b.rdp().blendColor.entries[0].x, float(0x55) / 255.0f);
         EXPECT_EQ(b.rdp().envColor.entries[0].x, float(0x11) / 255.0f);
     }},
    {"branch to a list: its end ends the walk", Commands{{0x06010000, SubListAddress}, {0xFB000000, 0x11223344}},
     Commands{{0x06010000, SubListAddress}, {0xFB000000, 0x11223344}},
     Commands{{0xDE010000, SubListAddress}, {0xFB000000, 0x11223344}},
     [](GBIBench& b) {
         b.write(SubListAddress, {{0xF9000000, 0x55667788}});
     },
     [](GBIBench& b) {
         EXPECT_EQ(b.rdp().blendColor.entries[0].x, float(0x55) / 255.0f);
         // The environment colour keeps its zero because a branch saves no return address, so the
         // command behind it is not reached.
         EXPECT_EQ(b.rdp().envColor.entries[0].x, 0.0f);
     }},
    {"forced depth branch to the list at the half word", std::nullopt,
     Commands{{0xB4000000, SubListAddress}, {0xB0000002, 0x7FFFFFFF}, {0xFB000000, 0x11223344}},
     Commands{{0xE1000000, SubListAddress}, {0x04000002, 0x7FFFFFFF}, {0xFB000000, 0x11223344}},
     [](GBIBench& b) {
         // The branch command holds no target: the half-word command before it supplies the
         // address, so their order matters. The flag must be set before the list runs.
         b.enhancement.forceBranch = true;
         b.write(SubListAddress, {{0xF9000000, 0x55667788}});
     },
     [](GBIBench& b) {
         EXPECT_EQ(b.rdp().blendColor.entries[0].x, float(0x55) / 255.0f);
         EXPECT_EQ(b.rdp().envColor.entries[0].x, 0.0f);
     }},
    {"no-op commands", Commands{{0x00000000, 0}, {0xC0000000, 0}, {0xBE000000, 0}, {0x09000000, 0}},
     Commands{{0x00000000, 0}, {0xC0000000, 0}, {0xBE000000, 0}, {0x09000000, 0}},
     Commands{{0x00000000, 0}, {0xE0000000, 0}, {0x03000000, 0}, {0x08000000, 0}, {0xD6000000, 0}}, nullptr,
     [](GBIBench& b) { EXPECT_EQ(b.workload().drawData.faceIndices.size(), 0u); }},
};

TEST(GBICommandSets, EachOperationDecodesTheSameInEveryFamilysEncoding) {
    // Each row and family gets a new bench, so stacks, colours and face indices left by one list
    // cannot affect the next.
    for (const Row& row : Rows) {
        const std::pair<F, const std::optional<Commands>*> encodings[] = {
            {F::F3D, &row.f3d}, {F::F3DEX, &row.f3dex}, {F::F3DEX2, &row.f3dex2}};
        for (const auto& [family, commands] : encodings) {
            if (!commands->has_value()) {
                continue;
            }

            // The trace names the row and family in a failure, as the check lambdas are shared by
            // up to three encodings.
            SCOPED_TRACE(std::string(row.operation) + " / family " + std::to_string(uint32_t(family)));
            GBIBench bench(family);
            // Records are written before prepare, so that a row may rely on them or change them,
            // and both come before the list is run.
            writeRecords(bench);
            if (row.prepare) {
                row.prepare(bench);
            }

            // The triangle checks read the face indices from position 0, so the workload must be
            // empty before the list runs.
            const size_t faces = bench.workload().drawData.faceIndices.size();
            ASSERT_EQ(faces, 0u);
            // The first star follows the pointer into the row, the second opens the optional,
            // which was found to hold a value above.
            bench.run(**commands);
            row.check(bench);
        }
    }
}

TEST(GBICommandSets, TablesCarryTheirFamilysConstantsAndResets) {
    struct Case {
        F family;
        uint32_t projection, push, cullBoth, smooth;
        bool resetFromLoad;
    } cases[] = {
        {F::F3D, 0x1, 0x4, 0x3000, 0x200, false},      {F::F3DVC, 0x1, 0x4, 0x3000, 0x200, false},
        {F::F3DEX, 0x1, 0x4, 0x3000, 0x200, true},     {F::F3DEX2, 0x4, 0x1, 0x600, 0x200000, true},
        {F::F3DZEX2, 0x4, 0x1, 0x600, 0x200000, true}, {F::L3DEX2, 0x4, 0x1, 0x600, 0x200000, true},
        {F::S2DEX, 0x1, 0x4, 0x3000, 0x200, false},    {F::S2DEX2, 0x4, 0x1, 0x600, 0x200000, true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(uint32_t(c.family));
        GBI gbi;
        // The table is built without a bench, so this looks at what setup fills in before a reset
        // or a list has touched any state.
        setupFamily(gbi, c.family);
        EXPECT_EQ(gbi.constants.size(), 11u);
        EXPECT_EQ(gbi.constants.at(F3DENUM::MTX_PROJECTION), c.projection);
        EXPECT_EQ(gbi.constants.at(F3DENUM::MTX_PUSH), c.push);
        EXPECT_EQ(gbi.constants.at(F3DENUM::MTX_LOAD), 0x2u);
        EXPECT_EQ(gbi.constants.at(F3DENUM::CULL_BOTH), c.cullBoth);
        EXPECT_EQ(gbi.constants.at(F3DENUM::SHADING_SMOOTH), c.smooth);
        EXPECT_NE(gbi.reset, nullptr);
        // F3D, F3DVC and S2DEX have no separate load reset. A caller has to test this pointer
        // before using it for those families.
        EXPECT_EQ(gbi.resetFromLoad != nullptr, c.resetFromLoad);
        // Every table keeps the RDP commands it did not replace.
        EXPECT_EQ(gbi.map[0xE9], &GBI_RDP::fullSync);
        EXPECT_EQ(gbi.map[0xF5], &GBI_RDP::setTile);
    }

    // The resets: F3D-based tables set the look-at vectors and fog, the
    // F3DEX2-based ones every clip ratio.
    GBIBench f3d(F::F3D);
    // The bench's constructor has already called the table's reset. The default vectors are
    // crossed: the X vector points along y and the Y vector along x.
    EXPECT_EQ(f3d.rsp().lookAtX.y, 1.0f);
    EXPECT_EQ(f3d.rsp().lookAtY.x, 1.0f);
    EXPECT_EQ(f3d.rsp().fogMul, 256.0f);
    GBIBench f3dex2(F::F3DEX2);
    for (int16_t ratio : f3dex2.rsp().clipRatios) {
        // The edges' ratios differ in sign, so the magnitude is compared.
        EXPECT_EQ(std::abs(ratio), 2);
    }
}

TEST(GBICommandSets, F3DEX2EncodingsOfItsOwn) {
    // The other-mode shift never goes negative.
    {
        // F3DEX2 sends length minus one in the low byte and 32 - shift - length in bits 8 to 15.
        // For 0x1F00 the length is 1 and the shift 32 - 31 - 1 = 0. For 0x2800 it would be 32 - 40
        // - 1 = -9, which is held at 0, so the second command clears the bit that the first one
        // set.
        GBIBench b(F::F3DEX2);
        b.run({{0xE2001F00, 0x1}});
        EXPECT_EQ(b.rsp().otherMode().low, 0x1u) << "length 1, shift 0";
        b.run({{0xE2002800, 0x0}});
        EXPECT_EQ(b.rsp().otherMode().low, 0x0u) << "bits 8-15 = 40: shift 0";
    }

    // Light records are 24 bytes apart after the two look-at records.
    {
        GBIBench b(F::F3DEX2);
        writeRecords(b);
        // The offset byte counts units of 8 bytes: 0x06 is 48, just past the two 24-byte look-at
        // records, so light 0. 0x0C is 96, and (96 - 48) / 24 gives light 2.
        b.run({{0xDC00060A, LightAddress}, {0xDC000C0A, LightAddress + 16}});
        EXPECT_EQ(std::memcmp(b.rsp().lights[0].bytes, b.memory.data() + LightAddress, 16), 0);
        EXPECT_EQ(std::memcmp(b.rsp().lights[2].bytes, b.memory.data() + LightAddress + 16, 16), 0);
    }

    // The four vertices 6 to 9: count 4, end index 10.
    {
        GBIBench b(F::F3DEX2);
        // The low byte 0x14 is twice the end index 10, and the first slot is 10 - 4 = 6.
        b.run({{0x01004014, VertexAddress + 0x100}});
        for (uint32_t slot = 6; slot <= 9; slot++) {
            EXPECT_EQ(std::memcmp(b.rsp().vertices[slot].bytes,
                                  b.memory.data() + VertexAddress + 0x100 + 16 * (slot - 6), 16),
                      0);
        }
    }

    // Segment and model-view-projection flags of move word.
    {
        GBIBench b(F::F3DEX2);
        // The word has the opposite sense of the flag: 1 marks the combined matrix as current, 0
        // as needing to be recomputed. Starting from true makes the first change visible.
        b.rsp().modelViewProjChanged = true;
        b.run({{0xDB0C0000, 1}});
        EXPECT_FALSE(b.rsp().modelViewProjChanged);
        b.run({{0xDB0C0000, 0}});
        EXPECT_TRUE(b.rsp().modelViewProjChanged);
    }

    // Special 1 recomputes the model-view-projection only on H builds.
    for (const bool h : {false, true}) {
        GBIBench b(F::F3DEX2);
        // The flag is set after the constructor has filled the table, so the command has to look
        // at it when it runs.
        b.gbi.flags.hVariant = h;
        writeRecords(b);
        b.run({{0xDA380003, MatrixAddress}, {0xDA380007, MatrixAddress}});
        // Clearing the product makes a recompute visible. With the test matrix loaded as both
        // model view and projection, [3][3] becomes 5*0 + 6*0 + 7*0 + 1*1 = 1; without a recompute
        // it stays 0.
        b.rsp().modelViewProj = float4x4{};
        b.run({{0xD5000001, 0}});
        EXPECT_EQ(b.rsp().modelViewProj[3][3] != 0.0f, h) << "H build " << h;
    }
}

TEST(GBICommandSets, ABranchedListReturnsToTheCallerOfTheListThatBranched) {
    // The main list calls A; A branches to B; B's end returns after the call.
    for (const F family : {F::F3D, F::F3DEX2}) {
        SCOPED_TRACE(uint32_t(family));
        GBIBench b(family);
        const uint32_t call = (family == F::F3D) ? 0x06000000 : 0xDE000000;
        // In both families bit 16 turns a call into a branch, which leaves the stack of return
        // addresses as it is.
        const uint32_t branch = call | 0x00010000;
        // A, B and the main list each set another colour register with its own value (1, 2 and 3),
        // so the checks can tell which commands ran. B starts 0x100 bytes after A, well past A's
        // two commands and its end.
        b.write(SubListAddress, {{branch, SubListAddress + 0x100}, {0xFA000000, 0x01000000}});
        b.write(SubListAddress + 0x100, {{0xF9000000, 0x02000000}});
        b.run({{call, SubListAddress}, {0xFB000000, 0x03000000}});
        EXPECT_FLOAT_EQ(b.rdp().blendColor.entries[0].x, 2.0f / 255.0f) << "B ran";
        EXPECT_FLOAT_EQ(b.rdp().primColor.entries[0].color.x, 0.0f) << "A's command after the branch did not";
        EXPECT_FLOAT_EQ(b.rdp().envColor.entries[0].x, 3.0f / 255.0f) << "the walk went on after the call";
    }
}

TEST(GBICommandSets, F3DLoadsUpToSixteenVerticesAtOnce) {
    GBIBench b(F::F3D);
    // The high four bits of 0xF0 are the count minus one, so 15 means 16 vertices, the most this
    // field can hold. The low four bits put the first one in slot 0.
    b.run({{0x04F00000, VertexAddress + 0x100}});
    for (uint32_t slot = 0; slot < 16; slot++) {
        EXPECT_EQ(std::memcmp(b.rsp().vertices[slot].bytes, b.memory.data() + VertexAddress + 0x100 + 16 * slot, 16), 0)
            << slot;
    }

    // A load one vertex too long would overwrite this slot, which still holds what the bench
    // preloaded.
    EXPECT_EQ(std::memcmp(b.rsp().vertices[16].bytes, b.memory.data() + VertexAddress + 16 * 16, 16), 0)
        << "slot 16 is as it was";
}

TEST(GBICommandSets, F3DMoveCommandsOfItsOwn) {
    // The forced matrix occupies the three commands after its move command.
    GBIBench b(F::F3D);
    writeRecords(b);
    // The environment colour commands stand where the rest of the matrix move would be. If the
    // walk skipped too few of them, that colour would change; if it skipped too many, the blend
    // colour would stay unset.
    b.run({{0x039E0040, MatrixAddress},
           {0xFB000000, 0x01010101},
           {0xFB000000, 0x02020202},
           {0xFB000000, 0x03030303},
           {0xF9000000, 0x04040404}});
    EXPECT_EQ(b.rdp().envColor.entries[0].x, 0.0f) << "the three commands after it are the matrix";
    EXPECT_EQ(b.rdp().blendColor.entries[0].x, 4.0f / 255.0f);

    // Pop matrix with a non-zero word does nothing.
    b.rsp().modelViewStackSize = 2;
    b.run({{0xBD000000, 1}});
    EXPECT_EQ(b.rsp().modelViewStackSize, 2);
}

TEST(GBICommandSets, GameVariantsOfF3D) {
    // F3DVA: four-bit indices, one triangle per non-zero remaining byte.
    {
        GBIBench b(F::F3DVA);
        // The last byte 0x21 gives indices 1 and 2, low half first, and the low four bits of the
        // first word give the third, 3. Nothing is left in the second word after that byte, so
        // decoding stops at one triangle.
        b.run({{0xB1000003, 0x00000021}});
        EXPECT_EQ(b.triangleSlots(), (std::vector<uint32_t>{1, 2, 3}));
    }
    {
        GBIBench b(F::F3DVA);
        // Bytes are taken from the low end, each with the next four bits of 0x4321. The three zero
        // bytes still give triangles (0, 0, 1), (0, 0, 2) and (0, 0, 3), because 0x21 is still to
        // come; it then gives (1, 2, 4).
        b.run({{0xB1004321, 0x21000000}});
        EXPECT_EQ(b.triangleSlots(), (std::vector<uint32_t>{0, 0, 1, 0, 0, 2, 0, 0, 3, 1, 2, 4}));
    }
    {
        // Pop matrix becomes a second move word.
        GBIBench b(F::F3DVA);
        // A stack of two would drop to one if the command still popped. As a move word, 0x06
        // selects the segment table and 0x0C its fourth entry, segment 3.
        b.rsp().modelViewStackSize = 2;
        b.run({{0xBD000C06, 0x00123400}});
        EXPECT_EQ(b.rsp().segments[3], 0x00123400u);
        EXPECT_EQ(b.rsp().modelViewStackSize, 2);
    }

    // F3DVC: indices times five, vertices counted in bits 9-15.
    {
        GBIBench b(F::F3DVC);
        // The three commands are one triangle, two triangles and a quad, which add up to five. For
        // example 05 0F 14 is 5, 15 and 20, or vertices 1, 3 and 4.
        b.run({{0xBF000000, 0x00050A0F}, {0xB1050A0F, 0x00050F14}, {0xB5000000, 0x050A0F14}});
        EXPECT_EQ(b.triangleSlots(), (std::vector<uint32_t>{1, 2, 3, 1, 2, 3, 1, 3, 4, 1, 2, 3, 1, 3, 4}));
        // The slot is scaled by five as well: 0x19 is 25, so slot 5. 0x0600 >> 9 gives the count
        // of 3.
        b.run({{0x04190600, VertexAddress + 0x100}});
        for (uint32_t slot = 5; slot <= 7; slot++) {
            EXPECT_EQ(std::memcmp(b.rsp().vertices[slot].bytes,
                                  b.memory.data() + VertexAddress + 0x100 + 16 * (slot - 5), 16),
                      0);
        }

        // The half words move down one byte, and 0xB4 is no command.
        b.run({{0xB3000000, 0x1111}, {0xB2000000, 0x2222}});
        EXPECT_EQ(b.state.rdpHalf1, 0x1111u);
        EXPECT_EQ(b.state.rdpHalf2, 0x2222u);
        // The list is written by hand and run by failingRun, because an unknown command makes the
        // walk fail and run() would let that failure escape.
        b.write(ListAddress, {{0xB4000000, 0}});
        const std::string failure = b.failingRun();
        EXPECT_EQ(failure, b.failureText("unrecognized HLE opcode"));
    }

    // F3DVB: vertices of another layout and their colour table.
    {
        GBIBench b(F::F3DVB);
        EXPECT_EQ(b.gbi.map[0x04], &GBI_F3DVB::vertex);
        EXPECT_EQ(b.gbi.map[0x07], &GBI_F3DVB::vertexColor);
        b.run({{0x07000000, 0x00006000}});
        // Segment 0 is in use here, so the table's address comes out unchanged.
        EXPECT_EQ(b.rsp().vertexColorAddressVB, 0x6000u);
        // The packed triangle command reads the same as in F3DVA: indices 1 and 2 from 0x21 and 3
        // from the first word.
        b.run({{0xB1000003, 0x00000021}});
        EXPECT_EQ(b.triangleSlots(), (std::vector<uint32_t>{1, 2, 3}));
    }
}

TEST(GBICommandSets, F3DZEX2AndL3DEX2ReplaceOneEntry) {
    GBIBench z(F::F3DZEX2);
    EXPECT_EQ(z.gbi.map[0x04], &GBI_F3DZEX2::branchW);
    // As with the depth branch of F3DEX2, the target comes from the half word sent just before,
    // and the flag forces the branch. The checks on the two colours then show that the sub-list
    // ran and the command after the branch did not.
    z.enhancement.forceBranch = true;
    z.write(SubListAddress, {{0xF9000000, 0x55667788}});
    z.run({{0xE1000000, SubListAddress}, {0x04000002, 0x100}, {0xFB000000, 0x11223344}});
    EXPECT_EQ(z.rdp().blendColor.entries[0].x, float(0x55) / 255.0f);
    EXPECT_EQ(z.rdp().envColor.entries[0].x, 0.0f);

    GBIBench l(F::L3DEX2);
    EXPECT_EQ(l.gbi.map[0x08], &GBI_L3DEX2::line3D);
    // The line command is accepted without adding triangles, although its second word would read
    // as vertices 1, 2 and 3 in a triangle command.
    l.run({{0x08000000, 0x00020406}});
    EXPECT_TRUE(l.workload().drawData.faceIndices.empty());
}

} // namespace
} // namespace XELU::testing
