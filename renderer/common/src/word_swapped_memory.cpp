/*
 * Copies bytes between plain buffers and guest memory whose 32-bit words are stored byte-reversed.
 * Reads and writes both pass checkRange first, which turns a guest address into an offset, and
 * then share one walk that handles single bytes at the edges and whole words between them.
 */
#include "xelu/common/word_swapped_memory.hpp"

#include <cstring>
#include <stdexcept>

namespace XELU {

namespace {

constexpr uint64_t MaxGuestAllocation = uint64_t(1) << 32;

// memcpy allows unaligned pointers, which the caller's buffer may well be.
inline uint32_t loadWord(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

inline void storeWord(uint8_t* p, uint32_t value) { std::memcpy(p, &value, sizeof(value)); }

// Guest-order bytes [offset, offset + count) of host words at host; the
// same mapping works both ways, so reads and writes share it.
template <typename CopyByte, typename CopyWord>
void walkSwapped(uint64_t offset, uint64_t count, CopyByte copyByte, CopyWord copyWord) {
    // With offset 2 and count 7, guest bytes 2 and 3 come from host bytes 1 and 0, bytes 4 to 7 go
    // as one word, and byte 8 comes from host byte 11.
    uint64_t i = 0;
    while (i < count && ((offset + i) & 3) != 0) {
        copyByte(i, (offset + i) ^ 3);
        i++;
    }
    while (count - i >= 4) {
        copyWord(i, offset + i);
        i += 4;
    }
    while (i < count) {
        copyByte(i, (offset + i) ^ 3);
        i++;
    }
}

} // namespace

WordSwappedMemory::WordSwappedMemory(const uint8_t* data, uint64_t size, uint32_t baseAddress)
        : data_(data), size_(size), baseAddress_(baseAddress) {
    // Whole words are required because flipping the low two offset bits can reach any byte of the
    // last word: in 6 bytes, offset 5 would map to 6.
    if ((size % 4) != 0 || size > MaxGuestAllocation || (size != 0 && data == nullptr)) {
        throw std::invalid_argument("Word-swapped memory requires a bounded word-aligned guest allocation");
    }
}

uint64_t WordSwappedMemory::checkRange(uint32_t address, uint64_t byteCount) const {
    // An address exactly at the end passes, but then just a zero-byte range fits.
    if (address < baseAddress_ || uint64_t(address - baseAddress_) > size_) {
        throw std::out_of_range("Guest memory address outside its allocation");
    }
    const uint64_t offset = address - baseAddress_;
    // Subtracting avoids the overflow that offset + byteCount could have with a huge count.
    if (size_ - offset < byteCount) {
        throw std::out_of_range("Guest memory byte range outside its allocation");
    }
    return offset;
}

void WordSwappedMemory::read(uint32_t address, uint8_t* destination, uint64_t byteCount) const {
    const uint64_t offset = checkRange(address, byteCount);
    // An empty read may have a null destination, though its address was still checked.
    if (byteCount == 0) {
        return;
    }
    if (destination == nullptr) {
        throw std::invalid_argument("Null guest memory read destination");
    }
    const uint8_t* host = data_;
    walkSwapped(
        offset, byteCount, [&](uint64_t i, uint64_t hostOffset) { destination[i] = host[hostOffset]; },
        [&](uint64_t i, uint64_t hostOffset) {
            // Host bytes 44 33 22 11 arrive as 11 22 33 44.
            storeWord(destination + i, __builtin_bswap32(loadWord(host + hostOffset)));
        });
}

WritableWordSwappedMemory::WritableWordSwappedMemory(uint8_t* data, uint64_t size, uint32_t baseAddress)
        : WordSwappedMemory(data, size, baseAddress) {}

void WritableWordSwappedMemory::write(uint32_t address, const uint8_t* source, uint64_t byteCount) const {
    const uint64_t offset = checkRange(address, byteCount);
    if (byteCount == 0) {
        return;
    }
    if (source == nullptr) {
        throw std::invalid_argument("Null guest memory write source");
    }
    uint8_t* host = hostData();
    // Same walk as read() with source and target exchanged, so a write followed by a read returns
    // the same bytes at any alignment.
    walkSwapped(
        offset, byteCount, [&](uint64_t i, uint64_t hostOffset) { host[hostOffset] = source[i]; },
        [&](uint64_t i, uint64_t hostOffset) {
            storeWord(host + hostOffset, __builtin_bswap32(loadWord(source + i)));
        });
}

} // namespace XELU
