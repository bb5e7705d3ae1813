// Fuzz target: a replacement image as a texture pack holds one (PNG or DDS,
// told apart by the first bytes), uploaded as a streamed replacement is, and
// the same bytes read as a pack's low-mip cache file. The device keeps
// buffers in host memory and records nothing; each copy out of a staging
// buffer must start inside it.
//
// A PNG whose chunk declares more bytes than the file holds is not decoded:
// the PNG decoder (Debian's stb) reserves the declared length, up to 2 GiB,
// before it finds the bytes missing. Outside the sanitizers that costs
// address space only and fails cleanly; under AddressSanitizer the release
// of that reservation takes seconds and ends the run as a timeout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fake_render_device.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace {

class Texture : public vondo::RenderTexture {
public:
    std::unique_ptr<vondo::RenderTextureView> createTextureView(const vondo::RenderTextureViewDesc&) override {
        return std::make_unique<vondo::RenderTextureView>();
    }
    void setName(const std::string&) override {}
};

class Device : public XELU::testing::FakeRenderDevice {
public:
    Device() {
        capabilities.maxTextureSize = 16384;
        capabilities.unalignedBlockCompression = true;
    }
    std::unique_ptr<vondo::RenderTexture> createTexture(const vondo::RenderTextureDesc&) override {
        return std::make_unique<Texture>();
    }
};

class CommandList : public XELU::testing::FakeCommandList {
public:
    void copyTextureRegion(const vondo::RenderTextureCopyLocation&, const vondo::RenderTextureCopyLocation& source,
                           uint32_t, uint32_t, uint32_t, const vondo::RenderBox*) override {
        if (source.type == vondo::RenderTextureCopyLocation::TypePlacedFootprint) {
            const auto* buffer = static_cast<const XELU::testing::FakeBuffer*>(source.buffer);
            if (source.placedFootprint.offset >= buffer->desc.size) {
                std::abort();
            }
        }
    }
};

// Every chunk from the signature to the end lies inside the file.
bool chunksInside(const uint8_t* data, size_t size) {
    size_t at = 8;
    while (at + 8 <= size) {
        const uint64_t length =
            (uint64_t(data[at]) << 24) | (uint64_t(data[at + 1]) << 16) | (uint64_t(data[at + 2]) << 8) | data[at + 3];
        if (length + 12 > size - at) {
            return false;
        }
        at += 12 + length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Device device;
    CommandList commandList;
    static constexpr uint8_t PNGSignature[4] = {0x89, 'P', 'N', 'G'};
    if ((size >= 4) && (std::memcmp(data, PNGSignature, 4) == 0) && !chunksInside(data, size)) {
        return 0;
    }
    const std::vector<uint8_t> bytes(data, data + size);
    std::unique_ptr<vondo::RenderBuffer> upload;
    static_cast<void>(XELU::TextureCache::loadTextureFromBytes(&device, &commandList, bytes, upload));
    std::unordered_map<std::string, XELU::LowMipCacheTexture> textures;
    uint64_t memory = 0;
    std::unique_ptr<vondo::RenderBuffer> cacheUpload;
    static_cast<void>(
        XELU::TextureCache::setLowMipCache(&device, &commandList, data, size, cacheUpload, textures, memory));
    device.createdBuffers.clear();
    return 0;
}
