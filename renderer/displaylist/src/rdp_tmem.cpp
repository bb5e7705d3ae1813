// Tile descriptors and the three TMEM loads. A load is checked and recorded
// when it is interpreted (the tracking pass); its bytes are written into the
// TMEM copy when the workload's loads are replayed at full sync.

#include <numeric>

#include "xelu/displaylist/rdp.hpp"
#include "xelu/common/console.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/records/command_warning.hpp"
#include "xelu/records/draw_call.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// The highest 32-bit address. The loads compute in 64 bits and compare with this, since 32-bit
// sums would wrap unnoticed.
constexpr uint64_t AddressLimit = 0xFFFFFFFFull;
constexpr uint16_t MaxBlockTexel = 2047;

// siz is the power of two of 4-bit units in a texel, hence the final halving to bytes: width 320
// with siz 2 gives 640.
uint64_t rowBytesOf(const LoadTexture& texture) { return (uint64_t(texture.width) << texture.siz) >> 1; }

// Where one load writes TMEM: the TMEM address of the next word, the span it
// wraps in and whether the current row has its 32-bit halves exchanged.
struct TMEMWriter {
    uint8_t* tmem;
    bool rgba32;
    // With 32-bit RGBA an address counts within one half of TMEM, as the same offset is written in
    // both halves.
    uint32_t span;
    uint32_t t;
    // Set for odd rows, whose 32-bit halves are stored exchanged.
    bool odd = false;

    // The last argument is a TMEM address in 8-byte words, reduced into the span. Word 300 is byte
    // 2400, which with 32-bit RGBA wraps at 2048 to 352.
    TMEMWriter(uint8_t* tmem, bool rgba32, uint32_t tmemWords)
            : tmem(tmem), rgba32(rgba32), span(rgba32 ? TMEMHalfBytes : TMEMBytes), t((tmemWords * 8) % span) {}

    // Flipping bit 2 exchanges bytes 0 to 3 of an aligned eight-byte word with bytes 4 to 7.
    uint32_t swizzle(uint32_t address) const { return odd ? (address ^ 4) : address; }

    // Eight bytes in the N64's order: a whole word, or with 32-bit RGBA
    // texels red and green to the low half and blue and alpha to the high.
    void writeWord(const uint8_t b[8]) {
        // The eight bytes are two RGBA texels. Each half of TMEM receives four of them, so t moves
        // on by 4 rather than 8.
        if (rgba32) {
            const uint8_t low[4] = {b[0], b[1], b[4], b[5]};
            const uint8_t high[4] = {b[2], b[3], b[6], b[7]};
            for (uint32_t k = 0; k < 4; k++) {
                const uint32_t address = swizzle(t + k) % TMEMHalfBytes;
                tmem[address] = low[k];
                tmem[address + TMEMHalfBytes] = high[k];
            }

            t = (t + 4) % TMEMHalfBytes;
        } else {
            for (uint32_t k = 0; k < 8; k++) {
                tmem[swizzle(t + k) % TMEMBytes] = b[k];
            }

            t = (t + 8) % TMEMBytes;
        }
    }
};

// Rows past the number of distinct (TMEM row position, half exchange) pairs
// are certain to be overwritten: the result of the last `L` rows equals the
// result of all of them.
uint32_t rowsToSkip(uint32_t rows, uint32_t strideBytes, uint32_t span) {
    // Row starts repeat after this many rows. The period must also be even, because the exchange
    // alternates by row. Stride 1024 in a span of 4096 gives 4 positions and period 4, so 10 rows
    // skip 6. A stride of 0 gives 1 position and period 2.
    const uint32_t positions = span / std::gcd(strideBytes, span);
    const uint32_t period = std::lcm(positions, 2u);
    return (rows > period) ? (rows - period) : 0;
}

} // namespace

// The bounds check for descriptor indices. The indexing after it relies on failDisplayList not
// returning.
LoadTile& RDP::tileAt(uint8_t tile) {
    if (tile >= TileCount) {
        state->failDisplayList("invalid tile descriptor index");
    }

    return tiles[tile];
}

void RDP::setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
                  uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts) {
    LoadTile& t = tileAt(tile);
    // Checked before any field is written, so a rejected command leaves the descriptor as it was.
    if (tmem >= TMEMWords) {
        state->failDisplayList("invalid TMEM address");
    }

    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmem;
    t.palette = palette;
    t.cmt = cmt;
    t.cms = cms;
    t.maskt = maskt;
    t.masks = masks;
    t.shiftt = shiftt;
    t.shifts = shifts;
    markAttribute(DrawAttribute::Texture);
}

void RDP::setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    LoadTile& t = tileAt(tile);
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    markAttribute(DrawAttribute::Texture);
}

void RDP::setTileReplacementHash(uint8_t tile, uint64_t hash) {
    // Called for its range check alone, before the index is used on the separate hash array.
    tileAt(tile);
    tileReplacementHashes[tile] = hash;
    markAttribute(DrawAttribute::Texture);
}

void RDP::clearTileReplacementHash(uint8_t tile) { setTileReplacementHash(tile, 0); }

void RDP::loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    LoadTile& t = tileAt(tile);
    // The coordinates must be stored before recordLoad, which reads them back from the descriptor.
    // They are kept even when the rectangle is inverted and no load is recorded.
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    if (lrs < uls) {
        return;
    }

    recordLoad(LoadOperation::Type::Tile, tile, {uls, ult, lrs, lrt});
}

void RDP::loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
    LoadTile& t = tileAt(tile);
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    // The descriptor's lrt carries dxt for a block, and loadBlockOperation reads it from there.
    // The other coordinates are whole texels here, not 10.2 values.
    t.lrt = dxt;
    if ((lrs < uls) || (lrs > MaxBlockTexel)) {
        return;
    }

    recordLoad(LoadOperation::Type::Block, tile, {uls, ult, lrs, dxt});
}

void RDP::loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    LoadTile& t = tileAt(tile);
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    // An inverted rectangle is not dropped here as in loadTile; validateTextureLoad fails the
    // display list for it.
    recordLoad(LoadOperation::Type::TLUT, tile, {uls, ult, lrs, lrt});
}

// Expects an index its callers have passed through tileAt and a descriptor already holding the
// load's coordinates. The load is tracked first and appended afterwards, so one that fails
// validation is not queued for replay.
void RDP::recordLoad(LoadOperation::Type type, uint8_t tile, const std::array<uint16_t, 4>& operands) {
    Workload& workload = this->workload();
    const LoadTile& t = tiles[tile];
    const uint32_t index = uint32_t(workload.drawData.loadOperations.size());
    if ((state->ext.configs.userConfig != nullptr) && state->ext.configs.userConfig->developerMode) {
        auto warn = [&](CommandWarning warning) {
            warning.indexType = CommandWarning::IndexType::LoadOperation;
            warning.loadOperationIndex = index;
            workload.commandWarnings.push_back(std::move(warning));
        };

        // The two sizes act separately: the image's sets the address and row pitch in RDRAM, the
        // descriptor's the number of words loaded. A mismatch is reported but the load goes ahead.
        if ((type == LoadOperation::Type::Tile) && (t.siz != texture.siz)) {
            warn(CommandWarning::format(
                "Load Operation #%u: RDP::loadTile called with texture image siz %u and tile descriptor #%u "
                "with siz %u. Pixel size mismatch might not work correctly.",
                index, uint32_t(texture.siz), uint32_t(tile), uint32_t(t.siz)));
        } else if ((type == LoadOperation::Type::Block) && (t.siz != texture.siz)) {
            warn(CommandWarning::format(
                "Load Operation #%u: RDP::loadBlock called with texture image siz %u and tile descriptor #%u "
                "with siz %u. Pixel size mismatch might not work correctly.",
                index, uint32_t(texture.siz), uint32_t(tile), uint32_t(t.siz)));
        } else if (type == LoadOperation::Type::TLUT) {
            // siz 2 means 16-bit and siz 0 means 4-bit texels. The two tests are independent, so
            // one palette load can produce both warnings.
            if (texture.siz != 2) {
                warn(CommandWarning::format(
                    "Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading TLUTs "
                    "that don't use 16-bit formats might not work correctly.",
                    index, uint32_t(texture.siz)));
            }

            if (t.siz != 0) {
                warn(CommandWarning::format(
                    "Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. "
                    "Loading TLUTs that don't use 4-bit formats as their tile size might not work correctly.",
                    index, uint32_t(tile), uint32_t(t.siz)));
            }
        }
    }

    switch (type) {
    case LoadOperation::Type::Tile: loadTileOperation(t, texture, true); break;
    case LoadOperation::Type::Block: loadBlockOperation(t, texture, true); break;
    case LoadOperation::Type::TLUT: loadTLUTOperation(t, texture, true); break;
    }

    LoadOperation operation;
    operation.type = type;
    // Descriptor and texture image are copied because later commands may change both before the
    // replay at full sync.
    operation.tile = t;
    operation.texture = texture;
    operation.tileIndex = tile;
    for (size_t i = 0; i < 4; i++) {
        operation.operands[i] = operands[i];
    }

    workload.drawData.loadOperations.push_back(operation);
    markAttribute(DrawAttribute::Texture);
}

void RDP::validateTextureLoad(const LoadTile& t, const LoadTexture& x, bool block) {
    // Sizes above 3 must not get further, since the operations shift by 4 - siz. An inverted lrs
    // would make their unsigned widths wrap.
    if ((t.siz > 3) || (x.siz > 3) || (t.lrs < t.uls)) {
        state->failDisplayList("invalid texture-load size or rectangle");
    }

    const uint64_t rowBytes = rowBytesOf(x);
    if (block) {
        // A block's uls and ult are whole texels, so they are not shifted down by 2. Its lrt holds
        // dxt and must not be compared with ult, which is why this branch returns early.
        const uint64_t first = uint64_t(x.address) + ((uint64_t(t.uls) << x.siz) >> 1) + uint64_t(t.ult) * rowBytes;
        if (first > AddressLimit) {
            state->failDisplayList("texture-load address overflow");
        }

        return;
    }

    if (t.lrt < t.ult) {
        state->failDisplayList("invalid texture-load size or rectangle");
    }

    const uint64_t start =
        uint64_t(x.address) + ((uint64_t(t.uls >> 2) << x.siz) >> 1) + uint64_t(t.ult >> 2) * rowBytes;
    // Compares with the room left above start instead of adding to it. This covers the start of
    // the last row; the operations check that row's own bytes.
    if ((start > AddressLimit) || ((uint64_t((t.lrt >> 2) - (t.ult >> 2)) * rowBytes) > (AddressLimit - start))) {
        state->failDisplayList("texture-load address overflow");
    }
}

// The RDRAM words that hold [start, end), checked against RDRAM.
const uint8_t* RDP::loadSource(uint64_t start, uint64_t end) {
    // Bytes are read at address ^ 3, which can touch any byte of a 32-bit word, so the range grows
    // to whole words: 0x102 to 0x105 becomes 0x100 to 0x108.
    const uint64_t first = start & ~uint64_t(3);
    const uint64_t last = (end + 3) & ~uint64_t(3);
    // Subtracting first lets callers index the result with RDRAM addresses directly. Only
    // addresses within the widened range may be used.
    return state->fromRDRAM(first, last - first) - first;
}

void RDP::trackLoad(const LoadTile& t, uint32_t tmemWords, uint64_t start, uint64_t end, uint32_t lineWidth,
                    uint32_t lineCount, bool makeTileCopy) {
    const bool rgba32 = isRGBA32(t);
    // Masks a TMEM word index: 256 words in one half for 32-bit RGBA, otherwise all 512.
    const uint32_t mask = rgba32 ? 0xFF : 0x1FF;
    // The order matters. The pair that drew these bytes is closed first, then the regions this
    // load overwrites are dropped, then its own are inserted; discarding last would remove the new
    // ones.
    checkImageOverlap(uint32_t(start), uint32_t(end));
    state->framebufferManager.discardRegionsTMEM(t.tmem, tmemWords, mask);
    checkFramebufferOverlap(t.tmem, tmemWords, mask, uint32_t(start), uint32_t(end), lineWidth, lineCount, rgba32,
                            makeTileCopy);
}

// Tracking and replay share the validation and address arithmetic, so both passes agree on the
// bytes read. Tracking stops before TMEM is touched.
void RDP::loadTileOperation(const LoadTile& t, const LoadTexture& x, bool tracking) {
    validateTextureLoad(t, x, false);
    const uint64_t rowBytes = rowBytesOf(x);
    const uint32_t uls = t.uls >> 2, ult = t.ult >> 2, lrs = t.lrs >> 2, lrt = t.lrt >> 2;
    uint64_t start = uint64_t(x.address) + uint64_t(ult) * rowBytes + ((uint64_t(uls) << x.siz) >> 1);
    // Rows are loaded in whole 8-byte words: 16-bit texels 0 to 31 take 8 words, 0 to 32 take 9.
    const uint32_t wordsPerRow = ((lrs - uls) >> (4 - t.siz)) + 1;
    uint32_t rows = lrt - ult + 1;
    // The last row counts with its loaded words alone, so an image that ends at the edge of RDRAM
    // is not rejected for the rest of its pitch.
    const uint64_t length = uint64_t(rows - 1) * rowBytes + uint64_t(wordsPerRow) * 8;
    if (length > (AddressLimit - start)) {
        state->failDisplayList("texture-load span overflow");
    }

    const uint64_t end = start + length;
    const uint8_t* rdram = loadSource(start, end);
    const bool rgba32 = isRGBA32(t);
    if (tracking) {
        const uint32_t tmemWords =
            uint32_t((uint64_t(rows - 1) * t.line * 8 + uint64_t(wordsPerRow) * (rgba32 ? 4 : 8)) >> 3);
        trackLoad(t, tmemWords, start, end, uint32_t(t.line) << (4 - t.siz + (rgba32 ? 1 : 0)), rows, true);
        return;
    }

    TMEMWriter writer(TMEM, rgba32, t.tmem);
    const uint32_t lineBytes = uint32_t(t.line) * 8;
    const uint32_t skipped = rowsToSkip(rows, lineBytes, writer.span);
    start += uint64_t(skipped) * rowBytes;
    // Source address and TMEM position jump over the skipped rows together, so the remaining rows
    // land where a full load would put them.
    uint32_t rowStart = uint32_t((writer.t + uint64_t(skipped) * lineBytes) % writer.span);
    rows -= skipped;
    for (uint32_t r = 0; r < rows; r++) {
        // Parity counts from the original first row, so skipping rows does not alter the exchange.
        writer.odd = ((skipped + r) % 2) != 0;
        // Restarts at the row's own position, as the words written may be more or fewer than the
        // line stride.
        writer.t = rowStart;
        const uint64_t source = start + uint64_t(r) * rowBytes;
        for (uint32_t w = 0; w < wordsPerRow; w++) {
            uint8_t bytes[8];
            for (uint32_t k = 0; k < 8; k++) {
                // RDRAM is held as 32-bit words in host order, so byte 0 of a word lies at offset
                // 3. The ^ 3 restores the N64's byte order.
                bytes[k] = rdram[(source + w * 8 + k) ^ 3];
            }

            writer.writeWord(bytes);
        }

        rowStart = (rowStart + lineBytes) % writer.span;
    }
}

void RDP::loadBlockOperation(const LoadTile& t, const LoadTexture& x, bool tracking) {
    validateTextureLoad(t, x, true);
    const uint64_t rowBytes = rowBytesOf(x);
    const uint64_t start = uint64_t(x.address) + uint64_t(t.ult) * rowBytes + ((uint64_t(t.uls) << x.siz) >> 1);
    // Both ends are inclusive: 16-bit texels 0 to 1023 make (1023 >> 2) + 1 = 256 words.
    const uint32_t words = ((uint32_t(t.lrs) - t.uls) >> (4 - t.siz)) + 1;
    const uint64_t length = uint64_t(words) * 8;
    if (length > (AddressLimit - start)) {
        state->failDisplayList("texture-load span overflow");
    }

    const uint64_t end = start + length;
    const uint8_t* rdram = loadSource(start, end);
    const bool rgba32 = isRGBA32(t);
    if (tracking) {
        const uint32_t tmemWords = uint32_t((uint64_t(words) * (rgba32 ? 4 : 8)) >> 3);
        // A block has no rows of its own, so line width and count are passed as 0.
        trackLoad(t, tmemWords, start, end, 0, 0, true);
        return;
    }

    TMEMWriter writer(TMEM, rgba32, t.tmem);
    const uint32_t lineBytes = uint32_t(t.line) * 8;
    const uint32_t dxt = t.lrt;
    uint32_t accumulator = 0;
    for (uint32_t w = 0; w < words; w++) {
        // dxt is the fraction of a row that one word covers, in 1/2048. With 512 the sum reaches
        // 2048 at the fourth word, so the exchange toggles after every four words.
        accumulator += dxt;
        uint8_t bytes[8];
        for (uint32_t k = 0; k < 8; k++) {
            bytes[k] = rdram[(start + uint64_t(w) * 8 + k) ^ 3];
        }

        // The word that carries the accumulator past 2047 keeps the old
        // exchange; the step to the next word goes after the row moves.
        const uint32_t next = writer.t;
        writer.writeWord(bytes);
        writer.t = next;
        // A loop because a dxt above 2048 can cross several rows in one word: 4096 moves two lines
        // and toggles twice, leaving the exchange as it was.
        while (accumulator > 2047) {
            writer.t = (writer.t + lineBytes) % writer.span;
            accumulator -= 2048;
            writer.odd = !writer.odd;
        }

        writer.t = (writer.t + (rgba32 ? 4 : 8)) % writer.span;
    }
}

void RDP::loadTLUTOperation(const LoadTile& t, const LoadTexture& x, bool tracking) {
    validateTextureLoad(t, x, false);
    const uint64_t rowBytes = rowBytesOf(x);
    const uint32_t uls = t.uls >> 2, ult = t.ult >> 2, lrs = t.lrs >> 2, lrt = t.lrt >> 2;
    uint64_t start = uint64_t(x.address) + uint64_t(ult) * rowBytes + ((uint64_t(uls) << x.siz) >> 1);
    const uint32_t count = lrs - uls + 1;
    uint32_t rows = lrt - ult + 1;
    // Entries take 2 bytes each regardless of the image's size field, which affects just the start
    // and the row pitch.
    const uint64_t length = uint64_t(rows - 1) * rowBytes + uint64_t(count) * 2;
    if (length > (AddressLimit - start)) {
        state->failDisplayList("texture-load span overflow");
    }

    const uint64_t end = start + length;
    const uint8_t* rdram = loadSource(start, end);
    const bool rgba32 = isRGBA32(t);
    // Four times the stride of a tile load, because each 2-byte entry fills 8 bytes of TMEM.
    const uint32_t strideBytes = uint32_t(t.line) * 32;
    if (tracking) {
        const uint32_t tmemWords =
            uint32_t((uint64_t(rows - 1) * strideBytes + uint64_t(count) * (rgba32 ? 4 : 8)) >> 3);
        // The final false makes checkFramebufferOverlap record the regions without a tile copy for
        // them.
        trackLoad(t, tmemWords, start, end, 0, 0, false);
        return;
    }

    TMEMWriter writer(TMEM, rgba32, t.tmem);
    // Palette rows wrap and alternate like tile rows, so the same skip applies, here with the
    // wider stride.
    const uint32_t skipped = rowsToSkip(rows, strideBytes, writer.span);
    start += uint64_t(skipped) * rowBytes;
    uint32_t rowStart = uint32_t((writer.t + uint64_t(skipped) * strideBytes) % writer.span);
    rows -= skipped;
    for (uint32_t r = 0; r < rows; r++) {
        writer.odd = ((skipped + r) % 2) != 0;
        writer.t = rowStart;
        const uint64_t source = start + uint64_t(r) * rowBytes;
        for (uint32_t e = 0; e < count; e++) {
            // b0 is the entry's high byte in N64 order, found through the same ^ 3 as in the other
            // loads.
            const uint8_t b0 = rdram[(source + e * 2) ^ 3];
            const uint8_t b1 = rdram[(source + e * 2 + 1) ^ 3];
            // Four copies of the entry: with 32-bit RGBA two in each half.
            const uint8_t bytes[8] = {b0, b1, b0, b1, b0, b1, b0, b1};
            writer.writeWord(bytes);
        }

        rowStart = (rowStart + strideBytes) % writer.span;
    }
}

} // namespace XELU
