// The keys of the demo scene's textures: the frame the cartridge's own scene
// code writes (in unicorn) runs through the display-list side on lavapipe,
// and every texture the renderer's texture cache holds afterwards has a key
// that the offline walk of the cartridge's texture banks finds among its
// tiles, on the demo's translated module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "demo/scene.h"
#include "demo_scene_guest.hpp"
#include "gpu_fixture.hpp"
#include "jorvo/aot/local_aot.hpp"
#include "jorvo/textures/texture_bank.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "state_rig.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU::testing {
namespace {

class SceneTextureKeys : public StateRigTest {
protected:
    StateRig::Options options() const override {
        StateRig::Options o;
        o.memorySize = tolvak::rdram_size;
        o.renderToRAM = true;
        return o;
    }
};

TEST_F(SceneTextureKeys, EveryTextureTheSceneLoadsIsAmongTheWalkersTiles) {
    ASSERT_TRUE(jorvo::local_aot::load(JORVO_TEST_DEMO_MODULE, true));
    std::set<std::uint64_t> walked;
    jorvo::textures::visit_bank_tiles(jorvo_test::read_bytes(DEMO_ROM_PATH),
                                      [&](jorvo::textures::NativeTile&& tile) { walked.insert(tile.hash); }, {});

    DemoSceneGuest guest(DEMO_ELF_PATH);
    ASSERT_EQ(guest.error(), "");
    const uint32_t list = guest.buildFrame(0, DEMO_SCENE_COLOR_IMAGE_0);
    ASSERT_NE(list, 0u) << guest.error();
    guest.copyProgramMemory(rig->memory);
    rig->runTask(list);
    rig->takePublished();
    rig->textureCache->waitForGPUUploads();

    std::vector<std::uint64_t> loaded;
    {
        const std::lock_guard lock(rig->textureCache->textureMapMutex);
        for (const auto& [key, slot] : rig->textureCache->textureMap.hashMap) {
            loaded.push_back(key);
        }
    }
    // The checkerboard and the stripes under their palette.
    EXPECT_EQ(loaded.size(), 2u);
    for (const std::uint64_t key : loaded) {
        EXPECT_TRUE(walked.contains(key)) << std::hex << key;
    }
}

} // namespace
} // namespace XELU::testing
