// The demo cartridge's scene rendered to RAM on lavapipe: the cartridge's
// own scene code (run in unicorn) writes its textures, matrices, lights and
// the display list of a frame; the interpreter runs the list with the F3DEX2
// command table, the display-list state draws its framebuffer pairs with its
// own render objects at the game's resolution and writes the colour image
// back into RDRAM. Every pixel of the frame is compared with a CPU reference
// of the whole scene written from the console's rules; pixels within a pixel
// of an edge are left out. The validation layer watches every command. Each
// frame is written as a PNG, with a picture of its differences beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jorvo_test/picture.hpp"

#include "demo/scene.h"
#include "demo_scene_guest.hpp"
#include "gpu_fixture.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "scene_reference.hpp"
#include "state_rig.hpp"

namespace XELU::testing {
namespace {

constexpr int Width = int(DEMO_SCENE_WIDTH);
constexpr int Height = int(DEMO_SCENE_HEIGHT);

// A channel may be off by two steps of its 5-bit value (the write-back cuts
// eight bits to five, the vertices are fixed point, lavapipe's rasteriser
// rounds its own way); a few pixels may be off by more.
constexpr double ChannelSteps = 2.0;
constexpr double OutlierShare = 0.005;

class DemoSceneGpuTest : public StateRigTest {
protected:
    StateRig::Options options() const override {
        StateRig::Options o;
        o.memorySize = tolvak::rdram_size;
        o.renderToRAM = true;
        return o;
    }

    uint16_t pixel(uint32_t image, int x, int y) const {
        const uint32_t address = tolvak::physical_address(image) + uint32_t(2 * (y * Width + x));
        return uint16_t((rig->memory.byteAt(address) << 8) | rig->memory.byteAt(address + 1));
    }

    static void writePNG(const std::vector<uint8_t>& rgb, const std::string& name) {
        const std::filesystem::path folder = std::filesystem::path(DEMO_SCENE_OUTPUT_DIR);
        std::filesystem::create_directories(folder);
        jorvo_test::write_png(folder / name, {Width, Height, 3, rgb});
    }
};

TEST_F(DemoSceneGpuTest, TheDemoScenesFramesRenderedToRAMMatchTheWholeSceneReference) {
    DemoSceneGuest guest(DEMO_ELF_PATH);
    ASSERT_EQ(guest.error(), "");

    // Three frames into the two colour images, as the cartridge alternates
    // them; the second finds the first image's rows already in its target.
    struct Frame {
        uint32_t number;
        uint32_t image;
    };

    for (const Frame& frame : {Frame{0, DEMO_SCENE_COLOR_IMAGE_0}, Frame{1, DEMO_SCENE_COLOR_IMAGE_1},
                               Frame{40, DEMO_SCENE_COLOR_IMAGE_0}}) {
        SCOPED_TRACE("frame " + std::to_string(frame.number));
        const uint32_t list = guest.buildFrame(frame.number, frame.image);
        ASSERT_NE(list, 0u) << guest.error();
        guest.copyProgramMemory(rig->memory);
        const int32_t published = rig->queue->ring.writeSlot();
        rig->runTask(list);
        rig->takePublished();
        ASSERT_NE(rig->queue->ring.writeSlot(), published) << "the frame was published";
        EXPECT_TRUE(rig->state->rdramCheckPending) << "the frame went back into RDRAM";

        // The frame as RDRAM holds it, and where it differs from the
        // reference.
        const jorvo::test::SceneImage reference = jorvo::test::render_scene(jorvo::test::scene_angle(frame.number), 1);
        jorvo::test::PictureComparison comparison(Width, Height, ChannelSteps);
        std::vector<uint8_t> seen(size_t(Width * Height * 3));
        for (int y = 0; y < Height; y++) {
            for (int x = 0; x < Width; x++) {
                const uint16_t word = pixel(frame.image, x, y);
                const std::array<int, 3> wide = jorvo::test::widen5551(word);
                for (int c = 0; c < 3; c++) {
                    seen[size_t(y * Width + x) * 3 + size_t(c)] = uint8_t(wide[size_t(c)]);
                }

                if (reference.edge(x, y)) {
                    comparison.skip(x, y);
                    continue;
                }

                // How far each 5-bit channel is from the reference's value
                // in 5-bit steps.
                double off = 0.0;
                for (int c = 0; c < 3; c++) {
                    const double channel = double((word >> (11 - 5 * c)) & 31);
                    off = std::max(off, std::fabs(channel - double(reference.at(x, y)[c]) * 31.0));
                }
                comparison.compare(x, y, wide, off);
            }
        }

        const std::string name = "demo_scene_frame_" + std::to_string(frame.number);
        writePNG(seen, name + ".png");
        writePNG(comparison.difference, name + "_difference.png");
        EXPECT_GT(comparison.compared, size_t(Width * Height * 9 / 10));
        EXPECT_LE(double(comparison.outliers), OutlierShare * double(comparison.compared))
            << comparison.summary() << "; see " << DEMO_SCENE_OUTPUT_DIR << "/" << name << "_difference.png";
    }
}

} // namespace
} // namespace XELU::testing
