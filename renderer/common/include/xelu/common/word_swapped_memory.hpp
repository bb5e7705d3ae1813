#pragma once

// Bounds-checked views of guest RDRAM. RDRAM keeps 32-bit words in host byte
// order, so guest byte k of a view lies at host offset k XOR 3. The views copy
// ranges in and out in guest byte order: destination byte i is guest byte
// (address + i).

#include <cstddef>
#include <cstdint>

namespace XELU {

class WordSwappedMemory {
public:
    // Bytes already in guest order.
    struct Bytes {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };

    // An empty view at guest address 0.
    WordSwappedMemory() = default;

    // Throws std::invalid_argument when size is not a multiple of 4, exceeds
    // 2^32, or is non-zero with a null pointer.
    WordSwappedMemory(const uint8_t* data, uint64_t size, uint32_t baseAddress = 0);

    const uint8_t* hostData() const { return data_; }
    uint64_t size() const { return size_; }
    uint32_t baseAddress() const { return baseAddress_; }

    // Checks [address, address + byteCount) and returns the host offset of
    // address. Throws std::out_of_range.
    uint64_t checkRange(uint32_t address, uint64_t byteCount) const;

    // Copies guest bytes [address, address + byteCount) to destination in
    // guest order, after checking the range.
    void read(uint32_t address, uint8_t* destination, uint64_t byteCount) const;

protected:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint32_t baseAddress_ = 0;
};

class WritableWordSwappedMemory : public WordSwappedMemory {
public:
    WritableWordSwappedMemory() = default;
    WritableWordSwappedMemory(uint8_t* data, uint64_t size, uint32_t baseAddress = 0);

    uint8_t* hostData() const { return const_cast<uint8_t*>(data_); }

    // Copies byteCount guest-order bytes from source to guest
    // [address, address + byteCount), after checking the range.
    void write(uint32_t address, const uint8_t* source, uint64_t byteCount) const;
};

} // namespace XELU
