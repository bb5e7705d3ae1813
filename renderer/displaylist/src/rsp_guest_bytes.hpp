#pragma once

// Reading N64 records that were copied from RDRAM as they lie there: 32-bit
// words in host order, so guest byte k of a record is at host offset k ^ 3
// and the aligned guest halfword at k is the host halfword at k ^ 2.

#include <cstdint>
#include <cstring>

namespace XELU::guest {

inline uint8_t byteAt(const uint8_t* record, uint32_t k) { return record[k ^ 3u]; }

inline int8_t signedByteAt(const uint8_t* record, uint32_t k) { return static_cast<int8_t>(record[k ^ 3u]); }

inline int16_t int16At(const uint8_t* record, uint32_t k) {
    int16_t value;
    std::memcpy(&value, record + (k ^ 2u), sizeof(value));
    return value;
}

inline void setByteAt(uint8_t* record, uint32_t k, uint8_t value) { record[k ^ 3u] = value; }

inline void setInt16At(uint8_t* record, uint32_t k, int16_t value) {
    std::memcpy(record + (k ^ 2u), &value, sizeof(value));
}

inline uint32_t wordAt(const uint8_t* record, uint32_t k) {
    uint32_t value;
    std::memcpy(&value, record + k, sizeof(value));
    return value;
}

inline void setWordAt(uint8_t* record, uint32_t k, uint32_t value) { std::memcpy(record + k, &value, sizeof(value)); }

inline float floatAt(const uint8_t* record, uint32_t k) {
    float value;
    std::memcpy(&value, record + k, sizeof(value));
    return value;
}

} // namespace XELU::guest
