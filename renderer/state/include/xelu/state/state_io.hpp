#pragma once

// The renderer's own encoder of its save-state blob. Every scalar takes eight
// little-endian bytes whatever its width in memory; counts and byte-run
// lengths are 64-bit. The Writer refuses to grow the blob past its budget;
// the Reader checks every value against its field's range and leaves the
// field unchanged when the check fails.
//
// The record serialisers are templates over the stream, so that writing and
// reading walk the same fields in the same order; both instances validate the
// record after it has passed, so a live record that breaks a rule fails the
// capture with the text that fails the restore of a damaged blob.

#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "xelu/common/console.hpp"
#include "xelu/common/math_types.hpp"
#include "xelu/common/vi.hpp"
#include "xelu/textures/load_tile.hpp"

namespace XELU::StateIO {

// The whole blob, and the GPU data (uncompressed) its images may describe.
inline constexpr uint64_t FileBudget = 0x8000000;
inline constexpr uint64_t GPUBudget = 0x40000000;

// Throws std::runtime_error with the message when the condition is false.
inline void check(bool condition, const char* message) {
    if (!condition) {
        throw std::runtime_error(message);
    }
}

template <typename T>
concept Scalar = std::is_same_v<T, bool> || std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t> ||
    std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t> ||
    std::is_same_v<T, uint64_t> || std::is_same_v<T, float> || std::is_enum_v<T>;

class Writer {
public:
    static constexpr bool Writing = true;

    uint64_t gpuBytes = 0;
    std::vector<uint8_t> bytes;

    template <Scalar T>
    void scalar(const T& value) {
        uint64_t word;
        if constexpr (std::is_enum_v<T>) {
            word = uint64_t(int64_t(int32_t(value)));
        } else if constexpr (std::is_same_v<T, float>) {
            uint32_t pattern;
            std::memcpy(&pattern, &value, sizeof(pattern));
            word = pattern;
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int8_t>) {
            word = uint64_t(int64_t(value));
        } else {
            word = uint64_t(value);
        }
        append(word);
    }

    // A count of a collection whose bound is `bound`.
    void count(const uint64_t& value, uint64_t bound);
    // A byte run: its length, then the bytes.
    void run(std::span<const uint8_t> data);
    void append(uint64_t word);
};

class Reader {
public:
    static constexpr bool Writing = false;

    uint64_t gpuBytes = 0;
    const std::vector<uint8_t>& blob;
    size_t cursor = 0;

    explicit Reader(const std::vector<uint8_t>& blob) : blob(blob) {}

    template <Scalar T>
    void scalar(T& value) {
        const uint64_t word = next();
        if constexpr (std::is_same_v<T, uint64_t>) {
            value = word;
        } else if constexpr (std::is_same_v<T, float>) {
            check((word >> 32) == 0, "Invalid renderer float representation");
            const uint32_t pattern = uint32_t(word);
            std::memcpy(&value, &pattern, sizeof(value));
        } else if constexpr (std::is_enum_v<T>) {
            check(fitsInt32(word), "Renderer enum outside field range");
            value = T(int32_t(word));
        } else if constexpr (std::is_same_v<T, int32_t>) {
            check(fitsInt32(word), "Renderer integer outside field range");
            value = int32_t(word);
        } else if constexpr (std::is_same_v<T, int8_t>) {
            check(int64_t(word) >= -128 && int64_t(word) <= 127, "Renderer integer outside field range");
            value = int8_t(int64_t(word));
        } else if constexpr (std::is_same_v<T, bool>) {
            check(word <= 1, "Renderer integer outside field range");
            value = word == 1;
        } else {
            check(word <= uint64_t(std::numeric_limits<T>::max()), "Renderer integer outside field range");
            value = T(word);
        }
    }

    void count(uint64_t& value, uint64_t bound);
    // The bytes of a run, in place in the blob.
    std::span<const uint8_t> run();
    uint64_t next();
    bool atEnd() const { return cursor == blob.size(); }

private:
    static bool fitsInt32(uint64_t word) { return int64_t(word) == int64_t(int32_t(uint32_t(word))); }
};

// The record's type as a serialiser sees it: constant for the Writer.
template <typename Stream, typename T>
using Field = std::conditional_t<Stream::Writing, const T, T>;

// The VI registers in hardware order; a visible VI must describe a picture
// that lies inside the game's RAM.
void checkVI(const VI& vi);

template <typename Stream>
void vi(Stream& stream, Field<Stream, VI>& v) {
    stream.scalar(v.status);
    stream.scalar(v.origin);
    stream.scalar(v.width);
    stream.scalar(v.vIntr);
    stream.scalar(v.vCurrent);
    stream.scalar(v.burst);
    stream.scalar(v.vSync);
    stream.scalar(v.hSync);
    stream.scalar(v.leap);
    stream.scalar(v.hStart);
    stream.scalar(v.vStart);
    stream.scalar(v.vBurst);
    stream.scalar(v.xScale);
    stream.scalar(v.yScale);
    checkVI(v);
}

template <typename Stream>
void history(Stream& stream, Field<Stream, VIHistory>& h) {
    for (auto& entry : h.entries) {
        vi<Stream>(stream, entry.vi);
        stream.scalar(entry.fbWidth);
    }
    for (auto& factor : h.factors) {
        stream.scalar(factor);
    }
    stream.scalar(h.viIndex);
    stream.scalar(h.factorIndex);
    check(h.viIndex >= 0 && h.viIndex <= 2 && h.factorIndex >= 0 && h.factorIndex <= 2,
          "Invalid saved VI history cursor");
}

void checkTile(const LoadTile& tile);

template <typename Stream>
void tile(Stream& stream, Field<Stream, LoadTile>& t) {
    stream.scalar(t.fmt);
    stream.scalar(t.siz);
    stream.scalar(t.line);
    stream.scalar(t.tmem);
    stream.scalar(t.palette);
    stream.scalar(t.cms);
    stream.scalar(t.cmt);
    stream.scalar(t.masks);
    stream.scalar(t.maskt);
    stream.scalar(t.shifts);
    stream.scalar(t.shiftt);
    stream.scalar(t.uls);
    stream.scalar(t.ult);
    stream.scalar(t.lrs);
    stream.scalar(t.lrt);
    checkTile(t);
}

// Finite: magnitude at most the largest float, so that NaN fails too.
bool finite(float value);

// x, y and z of a vector; the renderer keeps some three-component vectors in
// four-component records, whose w is not saved.
template <typename Stream, typename Vector>
void vector3(Stream& stream, Vector& v) {
    stream.scalar(v.x);
    stream.scalar(v.y);
    stream.scalar(v.z);
    check(finite(v.x) && finite(v.y) && finite(v.z), "Non-finite saved renderer vector");
}

template <typename Stream>
void vector4(Stream& stream, Field<Stream, interop::float4>& v) {
    stream.scalar(v.x);
    stream.scalar(v.y);
    stream.scalar(v.z);
    stream.scalar(v.w);
    check(finite(v.x) && finite(v.y) && finite(v.z) && finite(v.w), "Non-finite saved renderer color");
}

} // namespace XELU::StateIO
