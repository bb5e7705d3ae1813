#pragma once

// The "Textures" tab of the renderer's state window: texture packs loaded
// and unloaded, the defaults of a pack loaded as a single folder edited and
// its database saved, and texture dumps started and stopped. The file
// dialogs it opens block the calling thread (the Gfx thread, inside the
// overlay frame) until the developer answers.

#include <cstdint>
#include <filesystem>
#include <set>

namespace XELU {

class TextureCache;

struct TexturesTabContext {
    TextureCache* textureCache = nullptr;
    // Where textures are dumped; dumping is on while it is not empty.
    std::filesystem::path* dumpDirectory = nullptr;
    // The hashes already dumped; emptied when dumping starts anew.
    std::set<uint64_t>* dumpedHashes = nullptr;
};

// The tab's body, inside the tab item.
void inspectTexturesTab(const TexturesTabContext& context);

} // namespace XELU
