// Texture dumps for pack tools: the TMEM of a texture, the RDRAM its loads
// read with their descriptions, and the tile as sampled, named by the hash.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "xelu/displaylist/rdp.hpp"
#include "xelu/common/console.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/displaylist/texture_manager.hpp"

namespace XELU {

namespace {

// Writes one set of files per texture hash and converts the load records to and from JSON.
// dumpTexture starts from the tile being sampled, looks up which load last filled its TMEM word,
// and works back from that record to the span of RDRAM the texels came from; a palette is traced
// the same way through its own TMEM word. The small writers report success as a bool, which
// dumpTexture gathers to decide whether the hash enters dumpedHashes. The JSON functions at the
// end serve these files through the library's lookup by argument type.
constexpr uint32_t PaletteWord = 256;
constexpr uint32_t PaletteWordsPer4BitPalette = 16;
constexpr uint32_t TLUTRGBA16 = 0x8000;
constexpr uint32_t TLUTIA16 = 0xC000;

// Values other than Block and TLUT are all reported as Tile.
const char* typeName(LoadOperation::Type type) {
    switch (type) {
    case LoadOperation::Type::Block: return "Block";
    case LoadOperation::Type::TLUT: return "TLUT";
    default: return "Tile";
    }
}

const char* tlutName(uint32_t tlut) {
    switch (tlut) {
    case TLUTRGBA16: return "RGBA16";
    case TLUTIA16: return "IA16";
    default: return "None";
    }
}

// The load record of a TMEM word; word addresses wrap inside TMEM.
const LoadOperation& loadAt(const State* state, uint32_t word) {
    return state->rdp->tmemLoadOperations[word % TMEMWords];
}

bool writeBinary(const std::filesystem::path& path, const uint8_t* bytes, uint64_t count) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }

    file.write(reinterpret_cast<const char*>(bytes), std::streamsize(count));
    // Closed before the state is read, so that an error while flushing the last bytes also counts
    // as a failure.
    file.close();
    return !file.fail();
}

bool writeJSON(const std::filesystem::path& path, const nlohmann::json& json) {
    std::ofstream file(path, std::ios::trunc);
    if (!file) {
        return false;
    }

    file << json.dump(4) << '\n';
    file.close();
    return !file.fail();
}

// The RDRAM bytes [start, start + length) that lie inside RDRAM: spans come
// from recorded load parameters and are cut at its end.
bool writeRDRAM(const std::filesystem::path& path, const State* state, uint32_t start, uint32_t length) {
    // Clamping the start first keeps the subtraction below from wrapping. With 0x800000 bytes of
    // RDRAM, a start of 0x7FFF00 and a length of 0x200 write 0x100 bytes; a start past the end
    // writes an empty file and still succeeds.
    const uint64_t first = std::min<uint64_t>(start, state->rdramSize);
    const uint64_t count = std::min<uint64_t>(length, state->rdramSize - first);
    return writeBinary(path, state->rdram + first, count);
}

nlohmann::json loadJSON(const LoadOperation& load) {
    return nlohmann::json{{"tile", load.tile}, {"type", typeName(load.type)}, {"texture", load.texture}};
}

} // namespace

void TextureManager::dumpTexture(uint64_t hash, State* state, const LoadTile& tile, uint16_t width, uint16_t height,
                                 uint32_t tlut) {
    if (dumpedHashes.count(hash) != 0) {
        return;
    }

    char baseName[64];
    std::snprintf(baseName, sizeof(baseName), "%016" PRIx64 ".v%u", hash, TextureHashVersion);
    const std::filesystem::path base = state->textureDumpDirectory / baseName;
    const auto file = [&](const char* suffix) {
        std::filesystem::path path = base;
        // Appends to the file name itself; the / operator would make the suffix a path component
        // of its own.
        path += suffix;
        return path;
    };

    // Every file is tried; the hash counts as dumped only when all were written.
    bool written = writeBinary(file(".tmem"), state->rdp->TMEM, TMEMBytes);

    const LoadOperation& load = loadAt(state, tile.tmem);
    const LoadTile& rt = load.tile;
    const LoadTexture& rx = load.texture;
    // Shifting by siz and halving turns texels into bytes, with siz 0 as half a byte each: 320
    // texels give 160 bytes at siz 0 and 640 at siz 2.
    uint32_t rowBytes = (uint32_t(rx.width) << (rx.siz & 3)) >> 1;
    const uint32_t colBytes = (uint32_t(rt.uls >> 2) << (rx.siz & 3)) >> 1;
    uint32_t start = rx.address;
    uint32_t loadLength = 0;
    if (load.type == LoadOperation::Type::Tile) {
        // Tile coordinates carry two fraction bits, and the bottom row is inclusive. With 128-byte
        // rows at siz 2, uls 16 and ult 8 mean column 4 and row 2, so the start moves by 8 + 256
        // bytes; lrt 132 is row 33, giving 32 rows or 4096 bytes.
        start += colBytes + uint32_t(rt.ult >> 2) * rowBytes;
        loadLength = (uint32_t(rt.lrt >> 2) - uint32_t(rt.ult >> 2) + 1) * rowBytes;
    } else if (load.type == LoadOperation::Type::Block) {
        start += colBytes + uint32_t(rt.ult) * rowBytes;
        // Counts whole 64-bit words up to the one holding the last texel: at siz 2, texels 0 to
        // 1023 give 1023 >> 2 = 255, so 255 * 8 + 8 = 2048 bytes.
        loadLength = ((uint32_t(rt.lrs) - uint32_t(rt.uls)) >> (4 - (rt.siz & 3))) * 8 + 8;
        // A block load runs on without regard to rows, so the image width may be far below the
        // real row size; the sampled tile's line, in 8-byte words, corrects it. This has to follow
        // the start, which uses the image's own row size.
        rowBytes = std::max<uint32_t>(rowBytes, uint32_t(tile.line) * 8);
    }

    // The span also has to cover the texture as sampled: 32 by 32 texels at siz 2 need 64 bytes a
    // row, but with 128-byte rows in RDRAM that becomes 128 * 32 = 4096.
    const uint32_t minimum = std::max<uint32_t>((uint32_t(width) << (tile.siz & 3)) >> 1, rowBytes) * height;
    const bool tileOrBlock = (load.type == LoadOperation::Type::Tile) || (load.type == LoadOperation::Type::Block);
    const uint32_t length = tileOrBlock ? std::max(loadLength, minimum) : minimum;
    // A zero length leaves out both files without counting as a failure.
    if (length > 0) {
        // The write stands left of the && so that it runs even after an earlier one failed.
        written = writeRDRAM(file(".rice.rdram"), state, start, length) && written;
        written = writeJSON(file(".rice.json"), loadJSON(load)) && written;
    }

    if (tlut != 0) {
        // Only 4-bit textures choose among the palettes: palette 3 starts at word 256 + 16 * 3 =
        // 304. Larger texels index from the first word.
        const uint32_t word = (tile.siz != 0) ? PaletteWord : PaletteWord + PaletteWordsPer4BitPalette * tile.palette;
        const LoadOperation& palette = loadAt(state, word);
        const LoadTile& pt = palette.tile;
        const LoadTexture& px = palette.texture;
        const uint32_t prow = (uint32_t(px.width) << (px.siz & 3)) >> 1;
        const uint32_t pStart =
            px.address + ((uint32_t(pt.uls >> 2) << (px.siz & 3)) >> 1) + uint32_t(pt.ult >> 2) * prow;
        // Full rows before the last, then eight bytes per entry on the last one: a single row with
        // entries 0 to 15 gives 15 * 8 + 8 = 128.
        const uint32_t pLength = (uint32_t(pt.lrt >> 2) - uint32_t(pt.ult >> 2)) * prow +
                                 (uint32_t(pt.lrs >> 2) - uint32_t(pt.uls >> 2)) * 8 + 8;
        if (pLength != 0) {
            written = writeRDRAM(file(".rice.palette.rdram"), state, pStart, pLength) && written;
        }

        written = writeJSON(file(".rice.palette.json"), loadJSON(palette)) && written;
    }

    // This is the tile used for sampling, unlike the one in the load descriptions, which is the
    // tile the load went through.
    const nlohmann::json tileJSON{{"tile", tile}, {"width", width}, {"height", height}, {"tlut", tlutName(tlut)}};
    written = writeJSON(file(".tile.json"), tileJSON) && written;
    if (written) {
        dumpedHashes.insert(hash);
    }
}

void to_json(nlohmann::json& j, const LoadTile& tile) {
    // Fields are stored raw, coordinates with their fraction bits, so reading them back restores
    // the same tile. The keys have to match those in from_json, or a field silently comes back as
    // zero.
    j = nlohmann::json{{"fmt", tile.fmt},       {"siz", tile.siz},         {"line", tile.line},
                       {"tmem", tile.tmem},     {"palette", tile.palette}, {"cms", tile.cms},
                       {"cmt", tile.cmt},       {"masks", tile.masks},     {"maskt", tile.maskt},
                       {"shifts", tile.shifts}, {"shiftt", tile.shiftt},   {"uls", tile.uls},
                       {"ult", tile.ult},       {"lrs", tile.lrs},         {"lrt", tile.lrt}};
}

void from_json(const nlohmann::json& j, LoadTile& tile) {
    // A missing key gives zero, while a value of the wrong JSON type throws. The typed defaults
    // set the type each number is converted to, and one too large for it is cut without an error.
    tile.fmt = j.value("fmt", uint8_t(0));
    tile.siz = j.value("siz", uint8_t(0));
    tile.line = j.value("line", uint16_t(0));
    tile.tmem = j.value("tmem", uint16_t(0));
    tile.palette = j.value("palette", uint8_t(0));
    tile.cms = j.value("cms", uint8_t(0));
    tile.cmt = j.value("cmt", uint8_t(0));
    tile.masks = j.value("masks", uint8_t(0));
    tile.maskt = j.value("maskt", uint8_t(0));
    tile.shifts = j.value("shifts", uint8_t(0));
    tile.shiftt = j.value("shiftt", uint8_t(0));
    tile.uls = j.value("uls", uint16_t(0));
    tile.ult = j.value("ult", uint16_t(0));
    tile.lrs = j.value("lrs", uint16_t(0));
    tile.lrt = j.value("lrt", uint16_t(0));
}

void to_json(nlohmann::json& j, const LoadTexture& texture) {
    j = nlohmann::json{
        {"address", texture.address}, {"fmt", texture.fmt}, {"siz", texture.siz}, {"width", texture.width}};
}

void from_json(const nlohmann::json& j, LoadTexture& texture) {
    // The same rules hold here: absent keys become zero, and the names have to match the writer
    // above.
    texture.address = j.value("address", uint32_t(0));
    texture.fmt = j.value("fmt", uint8_t(0));
    texture.siz = j.value("siz", uint8_t(0));
    texture.width = j.value("width", uint16_t(0));
}

} // namespace XELU
