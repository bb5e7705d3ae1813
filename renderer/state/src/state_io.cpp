/*
 * Turns save-state fields into bytes and back, and range-checks saved video and tile settings. A
 * scalar travels as eight bytes, lowest byte first, and a byte run is its length followed by its
 * contents. Nothing tags the items, so a reader has to ask for them in the order they were
 * written.
 */
#include "xelu/state/state_io.hpp"

#include <cmath>

namespace XELU::StateIO {

namespace {
constexpr uint64_t ScalarBytes = 8;
} // namespace

void Writer::append(uint64_t word) {
    check(bytes.size() <= FileBudget - ScalarBytes, "Renderer save-state exceeds file budget");
    for (uint32_t i = 0; i < ScalarBytes; i++) {
        bytes.push_back(uint8_t(word >> (i * 8)));
    }
}

void Writer::count(const uint64_t& value, uint64_t bound) {
    check(value <= bound, "Renderer save-state collection exceeds bound");
    append(value);
}

void Writer::run(std::span<const uint8_t> data) {
    append(data.size());
    // The length word just passed its own budget check, so this subtraction cannot wrap.
    check(data.size() <= FileBudget - bytes.size(), "Renderer save-state exceeds file budget");
    bytes.insert(bytes.end(), data.begin(), data.end());
}

uint64_t Reader::next() {
    check(blob.size() - cursor >= ScalarBytes, "Truncated renderer save-state scalar");
    uint64_t word = 0;
    for (uint32_t i = 0; i < ScalarBytes; i++) {
        word |= uint64_t(blob[cursor + i]) << (i * 8);
    }
    cursor += ScalarBytes;
    return word;
}

void Reader::count(uint64_t& value, uint64_t bound) {
    const uint64_t word = next();
    // The caller's value stays untouched until the bound holds.
    check(word <= bound, "Renderer save-state collection exceeds bound");
    value = word;
}

std::span<const uint8_t> Reader::run() {
    const uint64_t length = next();
    // Comparing with the bytes left, not adding to the cursor, keeps a huge length from wrapping.
    check(length <= FileBudget && length <= blob.size() - cursor, "Invalid renderer save-state byte extent");
    // A view into the blob, not a copy.
    const std::span<const uint8_t> data(blob.data() + cursor, size_t(length));
    cursor += size_t(length);
    return data;
}

void checkVI(const VI& vi) {
    if (!vi.visible()) {
        return;
    }
    // For example, 0x006C02EC gives start 108 and end 748.
    const uint32_t hStart = (vi.hStart >> 16) & 0x3FF;
    const uint32_t hEnd = vi.hStart & 0x3FF;
    const uint32_t vStart = (vi.vStart >> 16) & 0x3FF;
    const uint32_t vEnd = vi.vStart & 0x3FF;
    check((vi.status & 2) != 0 && vi.width >= 1 && vi.width <= 4096 && (vi.xScale & 0xFFF) != 0 &&
              (vi.yScale & 0xFFF) != 0 && hStart < hEnd && vStart < vEnd,
          "Invalid saved visible VI geometry");
    const interop::uint2 size = vi.fbSize();
    const uint64_t address = vi.fbAddress();
    const uint64_t pixelBytes = vi.fbSiz() == 3 ? 4 : 2;
    // The address is tested first so that the subtraction cannot wrap; the product is 64-bit.
    check(address <= RDRAMBytes - 1 && size.x <= 4096 && size.y <= 4096 &&
              uint64_t(size.x) * size.y * pixelBytes <= RDRAMBytes - address,
          "Saved VI extends outside game RAM");
}

void checkTile(const LoadTile& tile) {
    check(tile.fmt <= 4 && tile.siz <= 3 && tile.line <= 511 && tile.tmem <= 511 && tile.palette <= 15 &&
              tile.cms <= 3 && tile.cmt <= 3 && tile.masks <= 15 && tile.maskt <= 15 && tile.shifts <= 15 &&
              tile.shiftt <= 15,
          "Invalid saved RDP tile");
}

// NaN fails the comparison too.
bool finite(float value) { return std::fabs(value) <= std::numeric_limits<float>::max(); }

} // namespace XELU::StateIO
