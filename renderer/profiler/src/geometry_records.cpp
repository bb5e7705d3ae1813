/*
 * Collects the geometry records of one workload and output in memory and hands them over as a
 * single binary attachment. event() keeps the names listed in GeometryRecordNames as compact
 * entries and sends other names straight on as profiler instants. Running out of room or memory
 * sets a lasting overflow flag, and finish() then reports a rejection instead of writing a partial
 * file.
 */
#include "xelu/profiler/geometry_records.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "xelu/profiler/performance_profiler.hpp"

namespace XELU {
namespace {

constexpr char Magic[8] = {'N', '6', '4', 'G', 'E', 'O', '1', '\0'};

// The kind of a record name; the table's size for any other name.
std::size_t kindOf(std::string_view name) {
    std::size_t kind = 0;
    while (kind < GeometryRecordNames.size() && GeometryRecordNames[kind] != name) {
        ++kind;
    }
    return kind;
}

// Lowest byte first whatever the host's byte order: 0x0102 is stored as 02 01 followed by six
// zeros.
void putWord(std::uint8_t* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

} // namespace

GeometryRecords::GeometryRecords(std::uint64_t workloadId, std::uint64_t output, std::uint64_t group, bool gpu)
        : workloadId_(workloadId), output_(output), group_(group), gpu_(gpu) {}

void GeometryRecords::reserve(std::size_t count) {
    try {
        // The caller's count is only a hint and is capped at RecordLimit, so a huge estimate
        // cannot claim more memory than the records may ever use.
        records_.reserve(std::min(count, RecordLimit));
    } catch (const std::bad_alloc&) {
        overflowed_ = true;
    } catch (const std::length_error&) {
        overflowed_ = true;
    }
}

void GeometryRecords::event(const char* name, std::uint64_t key, std::uint64_t value) {
    const std::size_t kind = kindOf(name != nullptr ? std::string_view(name) : std::string_view());
    // A group of 0 means no attachment group, so the instant is recorded as a critical counter.
    if (kind == GeometryRecordNames.size()) {
        if (group_ != 0) {
            PerformanceProfiler::recordAttachmentInstant(group_, name, workloadId_, key, value);
        } else {
            PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Counter, name, workloadId_, key, value);
        }
        return;
    }
    // Once one record is lost the set can no longer be written, so later ones are dropped without
    // further work.
    if (overflowed_) {
        return;
    }
    if (records_.size() >= RecordLimit) {
        overflowed_ = true;
        return;
    }
    // Growth is done by hand to keep the requested capacity within the limit and to catch a failed
    // allocation here. It starts at 64 and then doubles, 64 to 128, so the push_back below finds
    // room.
    if (records_.size() == records_.capacity()) {
        try {
            records_.reserve(std::max<std::size_t>(64, std::min(2 * records_.size(), RecordLimit)));
        } catch (const std::bad_alloc&) {
            overflowed_ = true;
            return;
        }
    }
    records_.push_back({static_cast<std::uint32_t>(kind), 0, key, value});
}

std::string GeometryRecords::fileName(bool gpu, std::uint64_t workloadId, std::uint64_t output) {
    return std::string(gpu ? ".geometry-gpu-" : ".geometry-cpu-") + std::to_string(workloadId) + "-" +
           std::to_string(output) + ".bin";
}

std::vector<std::uint8_t> GeometryRecords::fileBytes() const {
    // The magic fills bytes 0 to 7, then come the workload at 8, the output at 16 and the record
    // count at 24. Bytes not written stay zero.
    std::vector<std::uint8_t> bytes(HeaderSize + records_.size() * sizeof(Record));
    std::memcpy(bytes.data(), Magic, sizeof Magic);
    putWord(bytes.data() + 8, workloadId_);
    putWord(bytes.data() + 16, output_);
    putWord(bytes.data() + 24, records_.size());
    std::uint8_t* at = bytes.data() + HeaderSize;
    for (const Record& record : records_) {
        // Fields are stored one by one, not copied as a struct, which fixes the byte order. Each
        // entry has the kind at 0, four zero bytes, the key at 8 and the value at 16.
        for (int i = 0; i < 4; ++i) {
            at[i] = static_cast<std::uint8_t>(record.kind >> (8 * i));
            at[4 + i] = 0;
        }
        putWord(at + 8, record.key);
        putWord(at + 16, record.value);
        at += sizeof(Record);
    }
    return bytes;
}

void GeometryRecords::rejected() const {
    // The last value tells how many records had been kept when the set was given up.
    PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Counter, "Geometry.Rejected", workloadId_, output_,
                                               records_.size());
}

bool GeometryRecords::finish() {
    if (overflowed_) {
        rejected();
        return false;
    }
    // Both are built inside the try, so running out of memory is reported as a rejection and does
    // not escape to the caller.
    std::vector<std::uint8_t> bytes;
    std::string name;
    try {
        bytes = fileBytes();
        name = fileName(gpu_, workloadId_, output_);
    } catch (const std::bad_alloc&) {
        rejected();
        return false;
    }
    // The writer takes the CRC-32 of the whole file, header included, into
    // the outcome event's last value.
    return PerformanceProfiler::writeOwnedAttachment(name, std::move(bytes), PerformanceAttachmentChecksum::Crc32,
                                                     gpu_ ? "Geometry.BinaryGPU" : "Geometry.BinaryCPU", workloadId_,
                                                     output_, 0, "", group_);
}

} // namespace XELU
