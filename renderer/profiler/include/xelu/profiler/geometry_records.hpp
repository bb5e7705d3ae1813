#pragma once

// The numeric records of one geometry capture, from the CPU capture of a
// workload or from the GPU read-back of the same workload, and the binary
// file they become: "N64GEO1" and a zero byte, the workload id, the output
// number and the record count (8 bytes each, little-endian), then 24 bytes
// per record in the order added. The file's CRC-32 travels with its outcome
// event ("Geometry.BinaryCPU" or "Geometry.BinaryGPU").

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace XELU {

// The record kinds; a kind's number is its position, and the numbers are
// part of the file format. Kinds 14, 25 and 26 are never written.
inline constexpr std::array<std::string_view, 27> GeometryRecordNames = {
    "Geometry.VertexOwner",
    "Geometry.SourceXY",
    "Geometry.SourceZW",
    "Geometry.NativeXY",
    "Geometry.NativeZW",
    "Geometry.RebuiltXY",
    "Geometry.RebuiltZW",
    "Geometry.RenderXY",
    "Geometry.RenderZW",
    "Geometry.VertexState",
    "Geometry.IndexPair",
    "Geometry.InvalidModify",
    "Geometry.RepeatedModify",
    "Geometry.InvalidVertex",
    "Geometry.SourceAddressUnavailable",
    "Geometry.DrawRange",
    "Geometry.DrawMode",
    "Geometry.DrawOwner",
    "Geometry.DrawIdentity",
    "Geometry.DrawAlpha",
    "Geometry.DrawAlphaCompare",
    "Geometry.DrawCombiner",
    "Geometry.GPUXY",
    "Geometry.GPUZW",
    "Geometry.InvalidGPU",
    "Geometry.GPUHomogeneousXY",
    "Geometry.GPUHomogeneousZW",
};

class GeometryRecords {
public:
    struct Record {
        std::uint32_t kind = 0;
        std::uint32_t reserved = 0;
        std::uint64_t key = 0;
        std::uint64_t value = 0;
    };
    static_assert(sizeof(Record) == 24);

    // 16,777,200 bytes of records.
    static constexpr std::size_t RecordLimit = 699'050;
    static constexpr std::size_t HeaderSize = 32;

    GeometryRecords(std::uint64_t workloadId, std::uint64_t output, std::uint64_t group, bool gpu);

    // Room for `count` records (at most the limit); without the memory for
    // it the records are overflowed.
    void reserve(std::size_t count);

    // A record when `name` is a record kind; any other name is an instant of
    // the group (correlation the workload id, arguments key and value), or a
    // critical counter instant without a group. Once a record is lost every
    // later one is dropped too.
    void event(const char* name, std::uint64_t key, std::uint64_t value);

    // Hands the file to the attachment writer: true when it was queued. An
    // overflowed capture writes nothing and records "Geometry.Rejected".
    bool finish();

    // ".geometry-cpu-W-O.bin" or ".geometry-gpu-W-O.bin".
    static std::string fileName(bool gpu, std::uint64_t workloadId, std::uint64_t output);
    // The file's bytes: the header and the records as they lie.
    std::vector<std::uint8_t> fileBytes() const;

    const std::vector<Record>& records() const { return records_; }
    bool overflowed() const { return overflowed_; }
    std::uint64_t group() const { return group_; }

private:
    void rejected() const;

    std::vector<Record> records_;
    std::uint64_t workloadId_ = 0;
    std::uint64_t output_ = 0;
    std::uint64_t group_ = 0;
    bool gpu_ = false;
    bool overflowed_ = false;
};

} // namespace XELU
