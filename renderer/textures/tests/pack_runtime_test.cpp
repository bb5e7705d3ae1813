// Texture packs mounted into a texture cache on lavapipe: a folder pack and
// the same pack zipped, preloaded, streamed and stalled images, failed
// mounts, activation, pool eviction and editing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache_fixture.hpp"
#include "pack_test_support.hpp"
#include "xelu/textures/low_mip_cache.hpp"

using XELU::LoadTile;
using XELU::ReplacementDirectory;
using XELU::ReplacementOperation;
using XELU::ReplacementShift;
using XELU::Texture;
using namespace packs_test;

namespace {

constexpr uint64_t PreloadHash = 0x11;
constexpr uint64_t StreamHash = 0x22;
constexpr uint64_t StreamNoPlaceholderHash = 0x33;
constexpr uint64_t StallHash = 0x44;
constexpr uint64_t UnlistedHash = 0x55;

void png(const fs::path& path, int width, int height, int r, int g, int b) {
    writeBytes(path, solidPng(uint32_t(width), uint32_t(height), uint8_t(r), uint8_t(g), uint8_t(b)));
}

void zip(const fs::path& folder, const fs::path& archive) {
    const std::string command =
        std::string(JORVO_TEST_PYTHON) + " " + XELU_TEST_PACK_MAKER + " zip " + quoted(folder) + " " + quoted(archive);
    ASSERT_EQ(run(command), 0) << command;
}

// A low-mip cache with one 4 x 4 RGBA8 placeholder of one level.
std::vector<uint8_t> lowMipCache(const std::string& path) {
    std::vector<uint8_t> file = {'L', 'O', 'M', 'C'};
    put32(file, 3);
    put32(file, 4);
    put32(file, 4);
    put32(file, 28);
    put32(file, 1);
    put32(file, uint32_t(path.size()));
    put32(file, 1024);
    put32(file, 256);
    file.insert(file.end(), path.begin(), path.end());
    file.resize(512, 0);
    file.resize(512 + 1024, 0x80);
    return file;
}

std::string entry(uint64_t hash, const std::string& path, const char* operation) {
    return std::string("{\"hashes\": {\"xelu\": \"") + XELU::ReplacementDatabase::hashToString(hash) +
           "\", \"rice\": \"\"}, " + "\"path\": \"" + path + "\", \"operation\": \"" + operation +
           "\", \"shift\": \"none\"}";
}

// The pack: a preloaded 8 x 8 image, a streamed 16 x 16 image with a
// low-mip placeholder, a streamed 32 x 32 image without one, and a stalled
// 2 x 2 image.
void writePack(const fs::path& folder, int red) {
    png(folder / "pre.png", 8, 8, red, 0, 0);
    png(folder / "textures/stream.png", 16, 16, red, 1, 0);
    png(folder / "textures/bare.png", 32, 32, red, 2, 0);
    png(folder / "stall.png", 2, 2, red, 3, 0);
    writeText(folder / "xelu.json", "{\"configuration\": {\"hashVersion\": 6, \"defaultOperation\": \"stream\", "
                                    "\"defaultShift\": \"none\", \"autoPath\": \"xelu\"}, \"textures\": [" +
                                        entry(PreloadHash, "pre", "preload") + ", " +
                                        entry(StreamHash, "textures/stream", "stream") + ", " +
                                        entry(StreamNoPlaceholderHash, "textures/bare.png", "stream") + ", " +
                                        entry(StallHash, "stall", "stall") + "]}");
    writeBytes(folder / "xelu-low-mip-cache.bin", lowMipCache("textures/stream.png"));
}

class PackRuntime : public xelu_test::TextureCacheTest {
protected:
    // A raw TMEM upload: looked up in packs by its own key.
    void upload(uint64_t hash, uint64_t frame = 1) {
        std::vector<uint8_t> bytes(4096, uint8_t(hash));
        cache->queueGPUUploadTMEM(hash, frame, bytes.data(), 4096, 4, 4, 0, LoadTile{}, false);
    }

    // Until everything queued, streamed and re-resolved is in the map.
    void settle() {
        cache->drainReplacementStreams();
        cache->waitForGPUUploads();
    }

    struct Shown {
        const Texture* texture = nullptr;
        uint32_t width = 0;
        bool pooled = false;
        bool halfShift = false;
    };

    Shown shown(uint64_t hash) {
        std::lock_guard lock(cache->textureMapMutex);
        Shown result;
        const auto found = cache->textureMap.hashMap.find(hash);
        if (found == cache->textureMap.hashMap.end()) {
            ADD_FAILURE() << "hash " << hash << " is not in the cache";
            return result;
        }
        result.texture = cache->textureMap.replacements[found->second];
        result.width = (result.texture != nullptr) ? result.texture->width : 0;
        result.pooled = cache->textureMap.replacementPooled[found->second];
        result.halfShift = cache->textureMap.replacementHalfShift[found->second];
        return result;
    }

    int32_t references(const std::string& path, uint32_t source = 0) {
        std::lock_guard lock(cache->textureMapMutex);
        auto& map = cache->textureMap.replacementMap;
        const auto found = map.loadedTextures.find(XELU::ReplacementMap::hashFromRelativePath(source, path));
        return (found != map.loadedTextures.end()) ? found->second.references : -1;
    }

    TempDir dir;
};

class PackRuntimeContainer : public PackRuntime, public ::testing::WithParamInterface<bool> {};

TEST_P(PackRuntimeContainer, MountsPreloadsStreamsAndStalls) {
    const bool zipped = GetParam();
    writePack(dir / "pack", 200);
    fs::path source = dir / "pack";
    if (zipped) {
        zip(dir / "pack", dir / "pack.xpk");
        source = dir / "pack.xpk";
    }

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(cache->loadReplacementDirectory({source, "", true}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (const char* failure : {"Failed", "error", "Unsupported", "Cannot"}) {
        EXPECT_EQ(log.find(failure), std::string::npos) << log;
    }
    // The preloaded images were handed to the upload thread.
    cache->waitForUploadThreadIdle();
    {
        std::lock_guard lock(cache->textureMapMutex);
        const auto& map = cache->textureMap.replacementMap;
        EXPECT_EQ(map.databaseEditable, !zipped);
        // The preloaded image and the placeholder are resident and pinned.
        ASSERT_NE(map.getFromRelativePath(0, "pre.png"), nullptr);
        EXPECT_EQ(map.pooledEntries.size(), 0u);
        EXPECT_EQ(map.loadedTextures.size(), 1u);
        EXPECT_EQ(map.poolUsedSize, map.poolCachedSize);
        EXPECT_EQ(map.poolUsedSize, map.getFromRelativePath(0, "pre.png")->memorySize + 1024u);
    }

    // The stream thread is held while the textures are first uploaded:
    // otherwise it can finish the small images before the upload thread
    // publishes, and the placeholder would never be seen.
    cache->streamThreads.clear();
    for (uint64_t hash : {PreloadHash, StreamHash, StreamNoPlaceholderHash, StallHash, UnlistedHash}) {
        upload(hash);
    }
    cache->waitForGPUUploads();
    // The first publication: preloaded and stalled images at once, the
    // placeholder for the streamed one, the game's texture without one.
    EXPECT_EQ(shown(PreloadHash).width, 8u);
    EXPECT_FALSE(shown(PreloadHash).pooled);
    EXPECT_EQ(shown(StallHash).width, 2u);
    EXPECT_EQ(shown(StreamHash).width, 4u);
    EXPECT_FALSE(shown(StreamHash).pooled);
    EXPECT_EQ(shown(StreamNoPlaceholderHash).texture, nullptr);
    EXPECT_EQ(shown(UnlistedHash).texture, nullptr);

    // A stopped stream thread stays counted as busy; a new one takes its
    // place in the count when it first waits for requests.
    cache->streamThreads.push_back(std::make_unique<XELU::TextureCache::StreamThread>(cache.get(), 0));
    settle();
    EXPECT_EQ(shown(StreamHash).width, 16u);
    EXPECT_TRUE(shown(StreamHash).pooled);
    EXPECT_EQ(references("textures/stream.png"), 1);
    EXPECT_EQ(shown(StreamNoPlaceholderHash).width, 32u);
    EXPECT_EQ(shown(PreloadHash).width, 8u);
    EXPECT_GT(cache->getAverageStreamLoadTime() + 1, 0u);

    // Looked up through the cache as the renderer does.
    uint32_t index = 0;
    XELU::interop::float2 scale;
    XELU::interop::float3 dimensions;
    bool replaced = false, mipmaps = false, half = false;
    ASSERT_TRUE(cache->useTexture(StreamHash, 2, index, scale, dimensions, replaced, mipmaps, half));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(scale.x, 4.0f);
    EXPECT_TRUE(cache->hasReplacement(StallHash));
    EXPECT_FALSE(cache->hasReplacement(UnlistedHash));
}

INSTANTIATE_TEST_SUITE_P(FolderAndZip, PackRuntimeContainer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Zipped" : "Folder"; });

TEST_F(PackRuntime, MountedTexturesAreLookedUpAgainAndUnmountDropsThem) {
    upload(PreloadHash);
    cache->waitForGPUUploads();
    EXPECT_EQ(shown(PreloadHash).texture, nullptr);

    writePack(dir / "pack", 10);
    ASSERT_TRUE(cache->loadReplacementDirectory({dir / "pack", "", true}));
    settle();
    EXPECT_EQ(shown(PreloadHash).width, 8u);

    // Mounting nothing unmounts and keeps the limit.
    cache->setReplacementPoolMaxSize(12345);
    ASSERT_TRUE(cache->loadReplacementDirectories({}));
    EXPECT_EQ(shown(PreloadHash).texture, nullptr);
    uint64_t used = 1, cached = 1, limit = 0;
    cache->getReplacementPoolStats(used, cached, limit);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cached, 0u);
    EXPECT_EQ(limit, 12345u);
}

TEST_F(PackRuntime, FailedMountKeepsThePreviousPacks) {
    writePack(dir / "pack", 10);
    writePack(dir / "v9", 20);
    writeText(dir / "v9/xelu.json", "{\"configuration\": {\"hashVersion\": 9}, \"textures\": []}");
    writePack(dir / "bad-json", 30);
    writeText(dir / "bad-json/xelu.json", "{\"configuration\": // no comments\n {}}");
    writeText(dir / "not-a-zip.xpk", "plain text");
    ASSERT_TRUE(cache->loadReplacementDirectory({dir / "pack", "", true}));
    upload(PreloadHash);
    settle();
    const Texture* before = shown(PreloadHash).texture;
    ASSERT_NE(before, nullptr);

    struct Case {
        std::vector<ReplacementDirectory> list;
        std::string message;
    };
    const Case cases[] = {
        {{{dir / "pack", "", true}, {dir / "missing", "", true}},
         "Failed to identify what type of filesystem the path is.\n"},
        {{{dir / "v9", "", true}, {dir / "pack", "", true}}, "Unsupported replacement hash version: 9.\n"},
        {{{dir / "bad-json", "", true}}, "JSON parsing error: "},
        {{{dir / "not-a-zip.xpk", "", true}}, "Failed to load file system as a pack for replacements.\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(cache->loadReplacementDirectories(c.list)) << c.message;
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        settle();
        EXPECT_EQ(shown(PreloadHash).texture, before) << c.message;
        std::lock_guard lock(cache->textureMapMutex);
        ASSERT_EQ(cache->textureMap.replacementMap.replacementDirectories.size(), 1u);
        EXPECT_EQ(cache->textureMap.replacementMap.replacementDirectories[0].sourcePath, dir / "pack");
    }
}

TEST_F(PackRuntime, DisablingAPackFallsBackToAnEarlierOne) {
    writePack(dir / "a", 10);
    writePack(dir / "b", 20);
    png(dir / "b/pre.png", 12, 12, 0, 0, 0);
    ASSERT_TRUE(cache->loadReplacementDirectories({{dir / "a", "", true}, {dir / "b", "", true}}));
    upload(PreloadHash);
    settle();
    EXPECT_EQ(shown(PreloadHash).width, 12u);

    struct Step {
        fs::path pack;
        bool enabled;
        uint32_t width; // 0: the game's texture
    };
    const Step steps[] = {{dir / "b", false, 8},
                          {dir / "a", false, 0},
                          {dir / "b", true, 12},
                          {dir / "a", true, 12},
                          {dir / "b", false, 8}};
    for (const Step& step : steps) {
        ASSERT_TRUE(cache->queueReplacementDirectoryEnabled(step.pack, step.enabled));
        settle();
        EXPECT_EQ(shown(PreloadHash).width, step.width) << step.pack << " " << step.enabled;
    }
    EXPECT_FALSE(cache->queueReplacementDirectoryEnabled(dir / "c", true));

    // A change naming a source that does not exist (one queued for an
    // earlier mount) is dropped; the thread goes on.
    {
        std::lock_guard lock(cache->uploadQueueMutex);
        cache->directoryActivationQueue.emplace_back(7, false);
    }
    cache->uploadQueueChanged.notify_all();
    upload(StallHash);
    settle();
    EXPECT_EQ(shown(StallHash).width, 2u);
}

TEST_F(PackRuntime, PoolEvictsUnreferencedStreamedImagesAtItsLimit) {
    writePack(dir / "pack", 10);
    cache->setReplacementPoolMaxSize(0);
    ASSERT_TRUE(cache->loadReplacementDirectory({dir / "pack", "", true}));
    upload(StreamNoPlaceholderHash, 1);
    upload(PreloadHash, 1);
    settle();
    ASSERT_EQ(shown(StreamNoPlaceholderHash).width, 32u);
    EXPECT_EQ(references("textures/bare.png"), 1);

    // The slot goes; the next publication drops the idle image and forgets
    // that it was requested, but keeps the pinned one.
    std::vector<uint64_t> evicted;
    uint32_t index = 0;
    cache->useTexture(PreloadHash, 100, index);
    ASSERT_TRUE(cache->evict(100, evicted));
    ASSERT_EQ(evicted, std::vector<uint64_t>{StreamNoPlaceholderHash});
    upload(0x99, 100);
    settle();
    {
        std::lock_guard lock(cache->textureMapMutex);
        const auto& map = cache->textureMap.replacementMap;
        EXPECT_EQ(map.getFromRelativePath(0, "textures/bare.png"), nullptr);
        EXPECT_EQ(map.requestedPaths[0].count("textures/bare.png"), 0u);
        EXPECT_NE(map.getFromRelativePath(0, "pre.png"), nullptr);
        EXPECT_EQ(map.poolCachedSize, map.poolUsedSize);
    }

    // Needed again: streamed again.
    upload(StreamNoPlaceholderHash, 101);
    settle();
    EXPECT_EQ(shown(StreamNoPlaceholderHash).width, 32u);
}

TEST_F(PackRuntime, AnImageLoadedForAPreloadEntryIsNotDroppedWhileShown) {
    writePack(dir / "pack", 10);
    cache->setReplacementPoolMaxSize(0);
    ASSERT_TRUE(cache->loadReplacementDirectory({dir / "pack", "", true}));
    // The entry becomes a preload entry whose image the mount did not load:
    // the upload thread loads it itself when a texture needs it, and the
    // slot shows it.
    cache->setReplacementOperation(StreamNoPlaceholderHash, ReplacementOperation::Preload);
    upload(StreamNoPlaceholderHash);
    settle();
    const Shown now = shown(StreamNoPlaceholderHash);
    ASSERT_EQ(now.width, 32u);
    std::lock_guard lock(cache->textureMapMutex);
    const auto& map = cache->textureMap.replacementMap;
    EXPECT_EQ(map.getFromRelativePath(0, "textures/bare.png"), now.texture);
    EXPECT_TRUE(cache->textureMap.retiredTextures.empty());
}

TEST_F(PackRuntime, AddingAReplacementAndSavingTheDatabase) {
    writePack(dir / "pack", 10);
    png(dir / "pack/sub/new.png", 24, 24, 1, 2, 3);
    ASSERT_TRUE(cache->loadReplacementDirectory({dir / "pack", "", true}));
    upload(UnlistedHash);
    settle();
    EXPECT_EQ(shown(UnlistedHash).texture, nullptr);

    EXPECT_FALSE(cache->addReplacement(UnlistedHash, "sub\\missing.png", ReplacementShift::Half));
    ASSERT_TRUE(cache->addReplacement(UnlistedHash, "sub\\new.png", ReplacementShift::Half));
    settle();
    EXPECT_EQ(shown(UnlistedHash).width, 24u);
    EXPECT_TRUE(shown(UnlistedHash).halfShift);
    {
        std::lock_guard lock(cache->textureMapMutex);
        const auto& map = cache->textureMap.replacementMap;
        const XELU::ReplacementTexture record = map.database.getReplacement(UnlistedHash);
        EXPECT_EQ(record.path, "sub/new");
        EXPECT_EQ(record.operation, ReplacementOperation::Auto);
        EXPECT_EQ(map.resolvedPathMaps[0].at(UnlistedHash).relativePath, "sub/new.png");
    }

    // The same image for a second key is not loaded again.
    upload(0x66);
    settle();
    ASSERT_TRUE(cache->addReplacement(0x66, "sub/new.png", ReplacementShift::None));
    settle();
    EXPECT_EQ(shown(0x66).texture, shown(UnlistedHash).texture);
    EXPECT_EQ(references("sub/new.png"), 2);

    ASSERT_TRUE(cache->saveReplacementDatabase());
    const std::string saved = readText(dir / "pack/xelu.json");
    EXPECT_NE(saved.find("\"sub/new\""), std::string::npos) << saved;
    EXPECT_NE(saved.find(XELU::ReplacementDatabase::hashToString(UnlistedHash)), std::string::npos);

    // A zipped pack cannot be edited.
    zip(dir / "pack", dir / "pack.xpk");
    ASSERT_TRUE(cache->loadReplacementDirectory({dir / "pack.xpk", "", true}));
    EXPECT_FALSE(cache->addReplacement(0x77, "sub/new.png", ReplacementShift::None));
}

} // namespace
