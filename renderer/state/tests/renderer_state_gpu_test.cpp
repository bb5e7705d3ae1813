// The renderer in save states on lavapipe with the validation layer: the
// demo cartridge's scene (its own code run in unicorn) rendered to RAM and
// by the render side, captured at a frame boundary, restored after more
// frames, and drawn again; and the refusals of capture and preparation,
// each leaving the renderer as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jorvo_test/picture.hpp"

#include "demo/scene.h"
#include "demo_scene_guest.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "state_rig.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/state/renderer_state.hpp"

namespace XELU::testing {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t Width = DEMO_SCENE_WIDTH;
constexpr uint32_t Height = DEMO_SCENE_HEIGHT;
// The fixed part of the section, and where its other-mode word lies.
constexpr size_t FixedPartBytes = 174488;
constexpr size_t OtherModeOffset = 174472;

uint64_t wordAt(const Bytes& blob, size_t offset) {
    uint64_t word = 0;
    for (int i = 0; i < 8; i++) {
        word |= uint64_t(blob.at(offset + size_t(i))) << (8 * i);
    }
    return word;
}

void setWord(Bytes& blob, size_t offset, uint64_t word) {
    for (int i = 0; i < 8; i++) {
        blob.at(offset + size_t(i)) = uint8_t(word >> (8 * i));
    }
}

std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

class RendererStateGpuTest : public StateRigTest {
protected:
    StateRig::Options options() const override {
        StateRig::Options o;
        o.memorySize = tolvak::rdram_size;
        o.renderToRAM = true;
        o.renderSide = true;
        return o;
    }

    void SetUp() override {
        StateRigTest::SetUp();
        guest = std::make_unique<DemoSceneGuest>(DEMO_ELF_PATH);
        ASSERT_EQ(guest->error(), "");
    }

    // One frame of the demo scene: the display list through the display-list
    // side (rendered to RAM) and the render side's frame of it. Returns the
    // colour image as RDRAM holds it.
    Bytes drawFrame(uint32_t number) {
        const uint32_t image = (number & 1) != 0 ? DEMO_SCENE_COLOR_IMAGE_1 : DEMO_SCENE_COLOR_IMAGE_0;
        const uint32_t list = guest->buildFrame(number, image);
        EXPECT_NE(list, 0u) << guest->error();
        guest->copyProgramMemory(rig->memory);
        rig->runTask(list);
        rig->takePublished();
        rig->renderLastPublished();
        Bytes pixels(size_t(Width * Height * 2));
        const uint32_t base = tolvak::physical_address(image);
        for (size_t i = 0; i < pixels.size(); i++) {
            pixels[i] = rig->memory.byteAt(base + uint32_t(i));
        }
        return pixels;
    }

    // The host names the microcode again at its next task; the rig sets its
    // command table as it did at the start.
    void nextTaskIdentifiesMicrocode() {
        rig->interpreter.currentGBI = &rig->gbi;
        rig->state->rsp->setGBI(&rig->gbi);
    }

    static void writePNG(const Bytes& pixels, const std::string& name) {
        std::vector<uint8_t> rgb;
        for (size_t i = 0; i < pixels.size(); i += 2) {
            const uint16_t word = uint16_t((pixels[i] << 8) | pixels[i + 1]);
            for (int c = 0; c < 3; c++) {
                rgb.push_back(uint8_t(((word >> (11 - 5 * c)) & 31) * 255 / 31));
            }
        }
        const std::filesystem::path folder(RENDERER_STATE_OUTPUT_DIR);
        std::filesystem::create_directories(folder);
        jorvo_test::write_png(folder / name, {int(Width), int(Height), 3, rgb});
    }

    // Where the display-list side's managers record begins: after the fixed
    // part and the RDP's variable part, whose length follows from its stack
    // counts and the partial command.
    size_t managersOffset() const {
        const RDP& rdp = *rig->state->rdp;
        return FixedPartBytes + 8 + size_t(rdp.combine.count) * 16 + 8 + size_t(rdp.envColor.count) * 32 + 8 +
               size_t(rdp.primColor.count) * 48 + 8 + 16 + 8 + size_t(rdp.blendColor.count) * 32 + 8 +
               size_t(rdp.fogColor.count) * 32 + 8 + size_t(rdp.fillColor.count) * 8 + 8 +
               size_t(rdp.scissorCount) * 56 + 48 + 48 + 16 + size_t(rdp.pendingCommandHeld) * 8 + 16;
    }

    std::unique_ptr<DemoSceneGuest> guest;
};

TEST_F(RendererStateGpuTest, ARestoredStateDrawsTheFrameThatFollowedItsCapture) {
    drawFrame(0);
    drawFrame(1);
    const Bytes savedRAM(rig->memory.data(), rig->memory.data() + rig->memory.size());
    const Bytes saved = captureRendererState(*rig->state);
    ASSERT_GT(saved.size(), FixedPartBytes);
    EXPECT_EQ(wordAt(saved, 0), 2u) << "schema";
    EXPECT_EQ(wordAt(saved, OtherModeOffset), rig->state->rdp->otherMode.L);
    EXPECT_EQ(wordAt(saved, OtherModeOffset + 8), rig->state->rdp->otherMode.H);
    EXPECT_EQ(wordAt(saved, FixedPartBytes), uint64_t(rig->state->rdp->combine.count));

    const Bytes first2 = drawFrame(2);
    const Bytes first3 = drawFrame(3);
    writePNG(first2, "frame_2_first.png");
    ASSERT_NE(first2, first3);

    // The game's memory and the renderer go back to the capture.
    std::memcpy(rig->memory.data(), savedRAM.data(), savedRAM.size());
    {
        PreparedRendererState prepared(*rig->state, saved);
        prepared.commit();
    }
    nextTaskIdentifiesMicrocode();

    // Captured again: the same section, but for the two image-changed flags
    // that the commit raises so that the next draw sets its pair up again.
    Bytes again = captureRendererState(*rig->state);
    Bytes expected = saved;
    for (size_t flag : {size_t(71856), size_t(71872)}) {
        EXPECT_EQ(wordAt(again, flag), 1u);
        setWord(again, flag, 0);
        setWord(expected, flag, 0);
    }
    EXPECT_EQ(again, expected);

    const Bytes restored2 = drawFrame(2);
    writePNG(restored2, "frame_2_restored.png");
    EXPECT_EQ(restored2, first2) << "see " << RENDERER_STATE_OUTPUT_DIR;

    // A preparation refused at its last check changes nothing: the next frame
    // is the one the first run drew.
    RenderTargetManager& live = rig->state->renderTargetManager;
    live.usesHDR = !live.usesHDR;
    EXPECT_EQ(refusal([&] { PreparedRendererState refused(*rig->state, saved); }),
              "Restore requires the saved framebuffer precision and anti-aliasing setting");
    live.usesHDR = !live.usesHDR;
    EXPECT_EQ(drawFrame(3), first3);
}

TEST_F(RendererStateGpuTest, RefusesStatesItCannotRestore) {
    drawFrame(0);
    drawFrame(1);
    State& state = *rig->state;
    const Bytes blob = captureRendererState(state);
    const size_t managers = managersOffset();
    ASSERT_EQ(wordAt(blob, managers), 1u) << "one sample";

    struct Case {
        const char* label;
        std::function<void(Bytes&)> damage;
        const char* message;
    };
    const std::vector<Case> blobCases = {
        {"schema 3", [](Bytes& b) { setWord(b, 0, 3); }, "Unsupported renderer state schema"},
        {"schema 2 without its rectangle group", [](Bytes& b) { b.resize(b.size() - 16); },
         "Truncated renderer save-state scalar"},
        {"a byte after the rectangle group", [](Bytes& b) { b.push_back(0); }, "Trailing renderer save-state data"},
        {"combine stack of 0", [](Bytes& b) { setWord(b, FixedPartBytes, 0); }, "Invalid saved RDP stack size"},
        {"combine stack of 17", [](Bytes& b) { setWord(b, FixedPartBytes, 17); }, "Invalid saved RDP stack size"},
        {"sample count 3", [&](Bytes& b) { setWord(b, managers, 3); }, "Invalid saved GPU sample count"},
        {"sample location x 1", [&](Bytes& b) { setWord(b, managers + 16, 1); },
         "Restore requires the saved anti-aliasing sample pattern"},
        {"sample location x 8", [&](Bytes& b) { setWord(b, managers + 16, 8); }, "Invalid saved sample location"},
        {"sample location x not a signed byte", [&](Bytes& b) { setWord(b, managers + 16, 0x80); },
         "Renderer integer outside field range"},
        {"HDR flag 2", [&](Bytes& b) { setWord(b, managers + 32, 2); }, "Renderer integer outside field range"},
    };
    for (const Case& c : blobCases) {
        SCOPED_TRACE(c.label);
        Bytes damaged = blob;
        c.damage(damaged);
        EXPECT_EQ(refusal([&] { PreparedRendererState prepared(state, damaged); }), c.message);
    }

    // Live states the capture refuses (and the preparation, where it checks
    // the live renderer), each undone afterwards.
    ASSERT_FALSE(state.framebufferManager.framebuffers.empty());
    Framebuffer& fb = state.framebufferManager.framebuffers.begin()->second;
    const uint32_t readBuffers = fb.nativeTarget.readBufferCount;
    struct LiveCase {
        const char* label;
        std::function<void()> change;
        std::function<void()> undo;
        const char* capture;
        const char* prepare;
    };
    const std::vector<LiveCase> liveCases = {
        {"a display list still open", [&] { state.returnStack.push_back(nullptr); }, [&] { state.returnStack.clear(); },
         "Renderer has an unfinished display list at save-state boundary",
         "Renderer has an unfinished display list at save-state boundary"},
        {"the debugger holding the picture", [&] { state.debuggerInspector.paused = true; },
         [&] { state.debuggerInspector.paused = false; },
         "Exit renderer debugger/script execution before using game save states",
         "Exit renderer debugger/script execution before using game save states"},
        {"a crashed RDP", [&] { state.rdp->crashed = true; }, [&] { state.rdp->crashed = false; },
         "Cannot restore crashed RDP state", "accepted"},
        {"200 bytes of a command lacking 57",
         [&] {
             state.rdp->pendingCommandHeld = 200;
             state.rdp->pendingCommandMissing = 57;
         },
         [&] {
             state.rdp->pendingCommandHeld = 0;
             state.rdp->pendingCommandMissing = 0;
         },
         "Invalid saved partial RDP command", "accepted"},
        {"a framebuffer one byte longer than its rows", [&] { fb.addressEnd++; }, [&] { fb.addressEnd--; },
         "Invalid saved framebuffer RAM extent", "accepted"},
        {"a tile cache naming a missing tile copy", [&] { fb.tileCopyCache[77] = 0x7777; },
         [&] { fb.tileCopyCache.erase(77); }, "Saved framebuffer cache references missing GPU tile", "accepted"},
        {"more native images than owned",
         [&] { fb.nativeTarget.readBufferCount = uint32_t(fb.nativeTarget.readBuffers.size() + 1); },
         [&] { fb.nativeTarget.readBufferCount = readBuffers; }, "Native buffer history exceeds owned resources",
         "accepted"},
        {"a temporary override", [&] { state.renderTargetManager.overrides[5] = nullptr; },
         [&] { state.renderTargetManager.overrides.clear(); }, "Cannot save temporary render target overrides",
         "accepted"},
        {"four samples live", [&] { state.renderTargetManager.multisampling.sampleCount = 4; },
         [&] { state.renderTargetManager.multisampling.sampleCount = 1; }, nullptr,
         "Restore requires the saved framebuffer precision and anti-aliasing setting"},
    };
    for (const LiveCase& c : liveCases) {
        SCOPED_TRACE(c.label);
        c.change();
        // A live state the capture cannot read at all is only prepared against.
        if (c.capture != nullptr) {
            EXPECT_EQ(refusal([&] { captureRendererState(state); }), c.capture);
        }
        EXPECT_EQ(refusal([&] { PreparedRendererState prepared(state, blob); }), c.prepare);
        c.undo();
    }

    // 56 missing bytes after 200 are accepted.
    state.rdp->pendingCommandHeld = 200;
    state.rdp->pendingCommandMissing = 56;
    EXPECT_EQ(refusal([&] { PreparedRendererState prepared(state, captureRendererState(state)); }), "accepted");
    state.rdp->pendingCommandHeld = 0;
    state.rdp->pendingCommandMissing = 0;

    // Records that only the preparation refuses.
    state.framebufferManager.tileCopies[0];
    const Bytes zeroTile = captureRendererState(state);
    state.framebufferManager.tileCopies.erase(0);
    EXPECT_EQ(refusal([&] { PreparedRendererState prepared(state, zeroTile); }), "Duplicate or zero saved GPU tile ID");
    state.renderTargetManager.targets.emplace(
        1, std::make_unique<RenderTarget>(0x1000, Framebuffer::Type::None, vondo::RenderMultisampling(), false));
    const Bytes noType = captureRendererState(state);
    state.renderTargetManager.targets.erase(1);
    EXPECT_EQ(refusal([&] { PreparedRendererState prepared(state, noType); }), "Invalid saved render target identity");

    // A schema-1 section ends after the second managers record; its
    // rectangle group reads 0.
    state.rdp->rectGroup = 9;
    Bytes schema1 = captureRendererState(state);
    schema1.resize(schema1.size() - 16);
    setWord(schema1, 0, 1);
    {
        PreparedRendererState prepared(state, schema1);
        prepared.commit();
    }
    EXPECT_EQ(state.rdp->rectGroup, 0u);
}

} // namespace
} // namespace XELU::testing
