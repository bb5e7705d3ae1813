#include <gtest/gtest.h>

#include <vector>

#include "xelu/records/workload.hpp"

namespace {

// A workload slot reused for a new frame keeps the change pool's textures
// and the snapshot storage's bytes, but forgets what the last frame held.
TEST(WorkloadFramebufferState, ResetForgetsTheFramesChangesAndSnapshots) {
    std::vector<uint8_t> host(256, 0x5A);
    const XELU::WordSwappedMemory memory(host.data(), host.size());
    XELU::Workload workload;
    workload.fbStorage.store(0, 0, memory, 64);
    workload.fbChangePool.changes[1].id = 1;
    workload.fbChangePool.changes[1].used = true;
    workload.fbChangePool.nextId = 2;

    workload.reset();
    EXPECT_EQ(workload.fbStorage.usedBytes, 0u);
    EXPECT_TRUE(workload.fbStorage.handles.empty());
    EXPECT_EQ(workload.fbStorage.bytes.size(), 96u);
    uint8_t out[8];
    EXPECT_FALSE(workload.fbStorage.read(0, 0, out, 8));
    ASSERT_EQ(workload.fbChangePool.changes.size(), 1u);
    EXPECT_FALSE(workload.fbChangePool.changes[1].used);
    EXPECT_EQ(workload.fbChangePool.nextId, 2u);
}

} // namespace
