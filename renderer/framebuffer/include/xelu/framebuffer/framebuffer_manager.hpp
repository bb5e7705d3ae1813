#pragma once

// The registry of the N64 framebuffers the renderer knows, keyed by RDRAM
// address, with what hangs off it: RDRAM change tracking, the TMEM ranges that
// texture loads filled from framebuffer memory, and the tile copies and tile
// reinterpretations that serve draws sampling those ranges, with the GPU
// set-up and recording of a frame's framebuffer operations.
//
// Two managers exist: the display-list side's and the render side's. A
// manager has no lock of its own and is used by one thread at a time; the
// render side's is shared by the render thread and the present thread under
// the renderer application's mutex.

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vondo/render_descriptor_set.hpp"
#include "xelu/common/math.hpp"
#include "xelu/common/word_swapped_memory.hpp"
#include "xelu/framebuffer/framebuffer.hpp"
#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/framebuffer_operation.hpp"
#include "xelu/framebuffer/framebuffer_tile.hpp"
#include "xelu/framebuffer/reinterpret_tile_key.hpp"
#include "xelu/shaders/interop/fixed_shader_blocks.hpp"

namespace XELU {

class FramebufferStorage;
class RenderTarget;
class RenderTargetManager;
class RenderWorker;
class ShaderLibrary;
class TextureSlots;

// Set 0 of a reinterpretation dispatch: the source copy at binding 1, the
// palette (raw TMEM bytes) at binding 2, the storage target at binding 3.
class ReinterpretDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit ReinterpretDescriptorSet(vondo::RenderDevice* device);
    uint32_t source = 0;
    uint32_t palette = 0;
    uint32_t target = 0;
};

class FramebufferManager {
public:
    // Texture flags of tile copies: render-target and storage use.
    static constexpr vondo::RenderTextureFlags TileCopyTextureFlags =
        vondo::RenderTextureFlag::RENDER_TARGET | vondo::RenderTextureFlag::STORAGE;

    // A copy of a framebuffer rectangle, or a reinterpretation of one, that
    // draws sample instead of the RDRAM bytes.
    struct TileCopy {
        uint64_t id = 0;
        std::unique_ptr<vondo::RenderTexture> texture;
        // Allocated size, multiples of 32; 0 until the texture exists.
        uint32_t textureWidth = 0;
        uint32_t textureHeight = 0;
        uint32_t address = 0; // The source framebuffer.
        // The copied area of the source render target, in output pixels (the
        // producer first stores the requested size in texels).
        uint32_t left = 0;
        uint32_t top = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint64_t usedTimestamp = 0; // The manager's use timestamp of its last allocation.
        // Draws scale texture coordinates by width / tile width (height / tile height).
        bool scaleTexcoordX = false;
        bool scaleTexcoordY = false;
        interop::uint2 texcoordOffset;
        interop::uint2 texcoordMask;
        // The copy's origin again, so that reinterpretations dither in step
        // with the source.
        interop::uint2 ditherOffset;
        uint32_t ditherPattern = 0;
        float sampleScale = 1.0f; // Width ratio of a reinterpretation.
        // Set-up resized the source's render target this frame: its contents
        // must be reloaded before the copy.
        bool colorTargetResized = false;
        bool depthTargetResized = false;
        // Created this frame; contents undefined until the first write.
        bool textureCreated = false;
        // No source at set-up; recording skips the entry.
        bool sourceMissing = false;
        // `texture` as the only colour attachment; goes before the texture.
        std::unique_ptr<vondo::RenderFramebuffer> framebuffer;
    };

    // A TMEM range, in 64-bit words with the end exclusive, that a load
    // filled from a framebuffer.
    struct RegionTMEM {
        uint32_t tmemStart = 0;
        uint32_t tmemEnd = 0;
        // The framebuffer area the words came from; all zero but the address
        // (invalid) until the caller fills it.
        FramebufferTile tile;
        uint64_t tileCopyId = 0; // 0: no tile copy.
        bool pendingSync = false;
    };

    using RegionTMEMIterator = std::list<RegionTMEM>::iterator;

    // What a TMEM read found in the regions; all zero but needsSync when
    // nothing matches.
    struct RegionCheckTMEM {
        uint64_t tileCopyId = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t lineWidth = 0;
        uint16_t fmtSiz = 0; // Source format x 256 + source pixel size.
        bool reinterpret = false;
        bool needsSync = false;
    };

    // Recording scratch: copy regions with their source targets, textures to
    // discard, reinterpretation dispatches. One set per thread.
    struct CommandListCopyRegion {
        vondo::RenderTexture* sourceTexture = nullptr;
        vondo::RenderTexture* copyTexture = nullptr;
        vondo::RenderFramebuffer* copyFramebuffer = nullptr;
        vondo::RenderDescriptorSet* sourceSet = nullptr;
        float4 rect; // Left, top, width, height in source pixels.
    };

    struct CommandListCopies {
        std::unordered_set<RenderTarget*> sourceTargets;
        std::vector<CommandListCopyRegion> regions;
    };

    struct CommandListDiscards {
        std::vector<vondo::RenderTexture*> textures;
    };

    struct CommandListReinterpretDispatch {
        vondo::RenderTexture* sourceTexture = nullptr;
        vondo::RenderTexture* targetTexture = nullptr;
        interop::FbReinterpretCB constants;
        vondo::RenderDescriptorSet* descriptorSet = nullptr;
    };

    struct CommandListReinterpretations {
        std::vector<CommandListReinterpretDispatch> dispatches;
    };

    std::unordered_map<uint32_t, Framebuffer> framebuffers;
    std::unordered_map<uint64_t, TileCopy> tileCopies;
    // Reinterpretations requested this frame; filled by the display-list side.
    std::unordered_map<ReinterpretTileKey, uint64_t, ReinterpretTileKeyHash> reinterpretTileIds;
    // Bound in place of a palette that a reinterpretation lacks.
    std::unique_ptr<vondo::RenderTexture> dummyTlutTexture;
    std::vector<std::unique_ptr<ReinterpretDescriptorSet>> reinterpretDescriptorSets;
    uint32_t reinterpretDescriptorSetsUsed = 0;
    // Newest first.
    std::list<RegionTMEM> regionsTMEM;
    FramebufferChangePool changePool;
    uint64_t usedTimestamp = 0;
    uint64_t writeTimestamp = 0;

    FramebufferManager() = default;
    // Frees the change pool, the regions, the descriptor sets, the dummy
    // palette, every tile copy and every record, in that order.
    ~FramebufferManager() = default;
    FramebufferManager(const FramebufferManager&) = delete;
    FramebufferManager& operator=(const FramebufferManager&) = delete;

    // Tracking.

    // The record of the image, created when absent. Throws std::overflow_error
    // when the image would pass the end of the 32-bit address space.
    Framebuffer& get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height);
    // The record that starts at that RDRAM address, or null.
    Framebuffer* find(uint32_t address);
    // Null when start >= end or no record overlaps [start, end); otherwise
    // the overlapping record with the latest write timestamp, and on equal
    // timestamps one that contains the whole range before one that does not.
    Framebuffer* findMostRecentContaining(uint32_t start, uint32_t end);
    uint64_t nextWriteTimestamp();
    // The tile-copy use timestamp, advanced each time the tile copies in use
    // are cleared.
    uint64_t getUsedTimestamp() const;
    // Marks every other record that overlaps [start, end).
    void changeRAM(const Framebuffer& framebuffer, uint32_t start, uint32_t end);
    // Stores the tracked bytes of every record under the snapshot id.
    void storeRAM(FramebufferStorage& storage, const WordSwappedMemory& memory, uint32_t snapshotId);
    // Lists the records whose tracked bytes no longer hash as last recorded.
    void checkRAM(const WordSwappedMemory& memory, std::vector<Framebuffer*>& changed, bool updateHashes);
    // Reads each record's RDRAM image into a pooled change; queues the change
    // for drawing, or (allowDiscards) lists the record for discarding once the
    // game has rewritten a quarter of its tracked bytes.
    void uploadRAM(RenderWorker* worker, Framebuffer* const* records, uint32_t count, FramebufferChangePool& pool,
                   const WordSwappedMemory& memory, bool allowDiscards, std::vector<FramebufferOperation>& operations,
                   std::vector<uint32_t>& discards, const ShaderLibrary* shaderLibrary);
    void performDiscards(const std::vector<uint32_t>& addresses);
    void hashTracking(const WordSwappedMemory& memory);
    void resetTracking();

    // TMEM regions.

    // Records the TMEM words as loaded from the framebuffer at `address`
    // (upperHalf adds the same words 256 higher). When `created` is given its
    // contents are replaced by the new regions.
    void insertRegionsTMEM(uint32_t address, uint32_t tmemStart, uint32_t tmemSize, uint32_t tmemMask, bool upperHalf,
                           bool pendingSync, std::vector<RegionTMEMIterator>* created);
    // Drops or trims the regions that overlap the TMEM words, wrapping at the
    // mask.
    void discardRegionsTMEM(uint32_t tmemStart, uint32_t tmemSize, uint32_t tmemMask);
    void synchronizeRegionsTMEM();
    RegionCheckTMEM checkRegionsTMEM(uint32_t tmemStart, uint32_t tmemEnd, uint32_t lineWidth, uint8_t siz, uint8_t fmt,
                                     bool checkPalette, uint32_t palette) const;
    // Describes the area of the framebuffer that [start, end) covers as a
    // tile; false when the range cannot be one. The framebuffer's own pixel
    // size decides the texel layout; rgba32 is accepted for the callers'
    // symmetry with the TMEM side.
    bool makeFramebufferTile(Framebuffer* framebuffer, uint32_t start, uint32_t end, uint32_t lineWidth, uint32_t rows,
                             FramebufferTile& tile, bool rgba32);

    // Tile copies.

    // A tile copy not used under the current use timestamp whose size rounded
    // up to 32 matches, else a new id.
    uint64_t findTileCopyId(uint32_t width, uint32_t height);
    // Makes every tile copy and pooled change reusable and forgets this
    // frame's reinterpretations.
    void clearUsedTileCopies();
    void destroyAllTileCopies();

    // The operation that copies the tile's framebuffer area into that tile
    // copy.
    static FramebufferOperation makeTileCopyTMEM(uint64_t tileCopyId, const FramebufferTile& tile);
    static FramebufferOperation makeTileReintepretation(uint64_t sourceId, uint8_t srcSiz, uint8_t srcFmt,
                                                        uint64_t targetId, uint8_t dstSiz, uint8_t dstFmt,
                                                        bool scaleTexcoordX, bool scaleTexcoordY,
                                                        interop::uint2 texcoordOffset, interop::uint2 texcoordMask,
                                                        uint64_t tlutHash, uint32_t tlut);

    // Operations: set-up sizes and creates GPU objects, recording writes the
    // batch's commands into the worker's command list. changePool, storage
    // and textureCache may be null when the batch needs none of them.

    void resetOperations();
    void setupOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                         float2 resolutionScale, RenderTargetManager& renderTargetManager,
                         std::unordered_set<RenderTarget*>* resizedTargets);
    void recordOperations(RenderWorker* worker, FramebufferChangePool* changePool, const FramebufferStorage* storage,
                          const ShaderLibrary* shaderLibrary, TextureSlots* textureCache,
                          const std::vector<FramebufferOperation>& operations, RenderTargetManager& renderTargetManager,
                          float2 resolutionScale, uint32_t snapshotId, uint64_t frameIndex);
    void performOperations(RenderWorker* worker, FramebufferChangePool* changePool, const FramebufferStorage* storage,
                           const ShaderLibrary* shaderLibrary, TextureSlots* textureCache,
                           const std::vector<FramebufferOperation>& operations,
                           RenderTargetManager& renderTargetManager, float2 resolutionScale, uint32_t snapshotId,
                           uint64_t frameIndex, std::unordered_set<RenderTarget*>* resizedTargets);
    void writeChanges(RenderWorker* worker, FramebufferChangePool* changePool, const FramebufferOperation& operation,
                      RenderTargetManager& renderTargetManager, const ShaderLibrary* shaderLibrary);

private:
    void createTileCopySetup(RenderWorker* worker, const FramebufferOperation& operation, float2 resolutionScale,
                             RenderTargetManager& renderTargetManager,
                             std::unordered_set<RenderTarget*>* resizedTargets);
    void reinterpretTileSetup(RenderWorker* worker, const FramebufferOperation& operation, float2 resolutionScale,
                              bool usesHDR);
    void createTileCopyRecord(RenderWorker* worker, const FramebufferOperation& operation,
                              FramebufferChangePool* changePool, const FramebufferStorage* storage,
                              const ShaderLibrary* shaderLibrary, RenderTargetManager& renderTargetManager,
                              uint32_t snapshotId, CommandListCopies& copies, CommandListDiscards& discards);
    void reinterpretTileRecord(RenderWorker* worker, const FramebufferOperation& operation,
                               const ShaderLibrary* shaderLibrary, TextureSlots* textureCache, uint64_t frameIndex,
                               CommandListReinterpretations& reinterpretations, CommandListDiscards& discards);
    vondo::RenderTexture* useDummyTlutTexture(RenderWorker* worker);
};

} // namespace XELU
