// Fuzz target: a raw RDP command list as a game's RDP task can hand one
// over, walked by the interpreter on the display-list test state. The first
// byte, when odd, gives the id of the extended commands; the rest are the
// list's words (fuzz_lists.hpp), all of which the walk runs. The program
// writes its own seeds (jorvo_test/fuzz_seeds.hpp).
#include <filesystem>

#include "jorvo_test/fuzz_seeds.hpp"
#include "f3dex2_words.hpp"
#include "fuzz_lists.hpp"

using namespace XELU;
using namespace XELU::testing;

void jorvo_test::write_fuzz_seeds(const std::filesystem::path& folder) {
    using namespace XELU::testing::f3dex2;
    fuzz::writeSeed(folder / "fill.bin", 0, clearImages(320, 240, 0x8000, 0xFFFCFFFC, ColorImageAddress, 0x00010001));
    // A texture rectangle of a tile loaded from a 16-bit image: set the image,
    // the tile, load a block, its size, then the rectangle and its second word.
    fuzz::writeSeed(folder / "texture-rectangle.bin", 0,
                    {{0xFD100000u, 0x8000},
                     {0xF5100000u, 0x07000000},
                     {0xE6000000u, 0},
                     {0xF3000000u, 0x073FF100},
                     {0xF5101000u, 0},
                     {0xF2000000u, 0x0007C07C},
                     {0xE4100100u, 0x00000000},
                     {0, 0x04000400},
                     fullSync()});
    // The extended commands at id 0x32, as a game with them would send.
    fuzz::writeSeed(folder / "extended.bin", 0x65, {{0x32000002u, 3}, {0x0020, 0x0030}, {0, 0}, fullSync()});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) {
        return 0;
    }
    GBIBench bench(MicrocodeFamily::None);
    bench.rdp().setGBI();
    if ((data[0] & 1) != 0) {
        bench.interpreter.extendedOpCode = uint8_t(data[0] >> 1);
    }
    const size_t words = fuzz::place(bench, data + 1, size - 1);
    const uint32_t end = ListAddress + uint32_t(words / 2) * 8;
    fuzz::run(bench, [&] {
        bench.interpreter.processRDPLists(ListAddress, bench.memory.at(ListAddress), bench.memory.at(end));
    });
    return 0;
}
