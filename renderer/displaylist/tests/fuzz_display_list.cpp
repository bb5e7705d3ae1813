// Fuzz target: a display list as a game can write one, run by one microcode
// family's command table on the display-list test state. The first byte
// picks the family; the rest fills the list, a sub-list, vertices and
// records (fuzz_lists.hpp). The program writes its own seeds
// (jorvo_test/fuzz_seeds.hpp).
#include <filesystem>

#include "jorvo_test/fuzz_seeds.hpp"
#include "f3dex2_words.hpp"
#include "fuzz_lists.hpp"

using namespace XELU;
using namespace XELU::testing;

namespace {

constexpr MicrocodeFamily Families[] = {MicrocodeFamily::F3D,     MicrocodeFamily::F3DVA, MicrocodeFamily::F3DVB,
                                        MicrocodeFamily::F3DVC,   MicrocodeFamily::F3DEX, MicrocodeFamily::F3DEX2,
                                        MicrocodeFamily::F3DZEX2, MicrocodeFamily::S2DEX, MicrocodeFamily::S2DEX2,
                                        MicrocodeFamily::L3DEX2};
constexpr size_t FamilyCount = sizeof(Families) / sizeof(Families[0]);

} // namespace

void jorvo_test::write_fuzz_seeds(const std::filesystem::path& folder) {
    using namespace XELU::testing::f3dex2;
    const Commands frame = joined(clearImages(320, 240, 0x8000, 0xFFFCFFFC, ColorImageAddress, 0x00010001),
                                  {otherMode(CycleOne, OpaqueBlender),
                                   shadeCombine(),
                                   geometryMode(Shade),
                                   textureOff(),
                                   vertices(0, 3, VertexAddress),
                                   triangle(0, 1, 2),
                                   {0xDE000000u, SubListAddress},
                                   fullSync()});
    fuzz::writeSeed(folder / "f3dex2.bin", 5, frame);
    // Backgrounds of both S2DEX builds: a scaled one (0x01) and a copy (0x02
    // or 0x0A) of a 64x16 16-bit image, the record as the bench lays it out.
    const std::vector<uint32_t> record = {(0u << 16) | 256,
                                          (0u << 16) | 256,
                                          (0u << 16) | 64,
                                          (0u << 16) | 64,
                                          0x8000,
                                          (0u << 16) | (0u << 8) | 2,
                                          0,
                                          (1024u << 16) | 1024,
                                          0};
    fuzz::writeSeed(folder / "s2dex-scaled.bin", 7, {{0x01000000u, RecordAddress}}, record);
    fuzz::writeSeed(folder / "s2dex-copy.bin", 7, {{0x02000000u, RecordAddress}}, record);
    fuzz::writeSeed(folder / "s2dex2-copy.bin", 8, {{0x0A000000u, RecordAddress}}, record);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) {
        return 0;
    }
    GBIBench bench(Families[data[0] % FamilyCount]);
    fuzz::place(bench, data + 1, size - 1);
    fuzz::run(bench, [&] { bench.interpreter.processDisplayLists(ListAddress, bench.memory.at(ListAddress)); });
    return 0;
}
