// Draw-call presets in the frames of the demo cartridge's scene: the
// cartridge's own scene code (run in unicorn) writes its display lists, the
// display-list side records them on lavapipe, and a draw-call preset on the
// cube's key dresses the cube's call with its material in the frames that
// follow, resolved once and then from the library's cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/scene.h"
#include "demo_scene_guest.hpp"
#include "gpu_fixture.hpp"
#include "state_rig.hpp"

namespace XELU::testing {
namespace {

class PresetFrameGpuTest : public StateRigTest {
protected:
    StateRig::Options options() const override {
        StateRig::Options o;
        o.memorySize = tolvak::rdram_size;
        return o;
    }

    const Workload& runFrame(DemoSceneGuest& guest, uint32_t frame) {
        const uint32_t list =
            guest.buildFrame(frame, (frame % 2 == 0) ? DEMO_SCENE_COLOR_IMAGE_0 : DEMO_SCENE_COLOR_IMAGE_1);
        EXPECT_NE(list, 0u) << guest.error();
        guest.copyProgramMemory(rig->memory);
        rig->runTask(list);
        rig->takePublished();
        return rig->lastPublished();
    }
};

TEST_F(PresetFrameGpuTest, OnlyTheCubesCallCarriesItsPresetsMaterial) {
    DemoSceneGuest guest(DEMO_ELF_PATH);
    ASSERT_EQ(guest.error(), "");
    State& state = *rig->state;
    const Workload& first = runFrame(guest, 0);
    ASSERT_EQ(first.fbPairCount, 2u);
    // The colour image's perspective projection: the floor, the cube with
    // the box, the billboard.
    const Projection& perspective = first.fbPairs[1].projections[1];
    ASSERT_EQ(perspective.type, Projection::Type::Perspective);
    ASSERT_EQ(perspective.gameCallCount, 3u);
    const DrawCallKey cubeKey = DrawCallKey::fromDrawCall(perspective.gameCalls[1].drawCall, first.drawData, nullptr);

    PresetMaterial shiny;
    shiny.description = perspective.gameCalls[1].drawCall.extraParams;
    shiny.description.diffuseColorMix = {0.5f, 0.25f, 0.125f, 1.0f};
    shiny.description.roughnessFactor = 9.0f;
    shiny.description.enabledAttributes = materialAttributeBit(MaterialAttribute::DiffuseColorMix);
    state.presetMaterialLibrary.presetMap["shiny"] = shiny;
    PresetDrawCall cube;
    cube.key = cubeKey;
    cube.mask.defaultAll();
    cube.materialPresetName = "shiny";
    state.presetDrawCallLibrary.presetMap["cube"] = cube;
    state.presetDrawCallLibrary.clearCache();

    for (uint32_t frame : {1u, 2u}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const Workload& workload = runFrame(guest, frame);
        const size_t searched = state.presetDrawCallLibrary.searchedKeys.size();
        uint32_t dressed = 0;
        for (uint32_t j = 0; j < workload.fbPairCount; j++) {
            const FramebufferPair& pair = workload.fbPairs[j];
            for (uint32_t k = 0; k < pair.projectionCount; k++) {
                for (uint32_t l = 0; l < pair.projections[k].gameCallCount; l++) {
                    const DrawCall& call = pair.projections[k].gameCalls[l].drawCall;
                    const bool isCube = (j == 1) && (k == 1) && (l == 1);
                    const interop::float4 mix = call.extraParams.diffuseColorMix;
                    const bool carries = (mix.x == 0.5f) && (mix.y == 0.25f) && (mix.z == 0.125f) && (mix.w == 1.0f);
                    EXPECT_EQ(carries, isCube) << j << " " << k << " " << l;
                    EXPECT_NE(call.extraParams.roughnessFactor, 9.0f) << "a field the material does not enable";
                    dressed += carries ? 1 : 0;
                    // The workload's per-call parameters are the call's.
                    ASSERT_LT(call.callIndex, workload.drawData.extraParams.size());
                    EXPECT_EQ(workload.drawData.extraParams[call.callIndex].diffuseColorMix.x, mix.x);
                }
            }
        }
        EXPECT_EQ(dressed, 1u);
        if (frame == 2) {
            EXPECT_EQ(searched, state.presetDrawCallLibrary.searchedKeys.size());
        }
        EXPECT_EQ(state.presetDrawCallLibrary.materialCache.size(), 1u);
    }
}

} // namespace
} // namespace XELU::testing
