#pragma once

// What the display-list and RDP-list fuzz targets share: the input's words
// placed in the bench's RDRAM, and the seeds written back in the same form.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gbi_bench.hpp"

namespace XELU::testing::fuzz {

// The input after its first byte, as big-endian words, goes to these
// regions in order: the list, a sub-list, vertices, then records and images.
struct Region {
    uint32_t address;
    uint32_t bytes;
};
constexpr Region Regions[] = {
    {ListAddress, 0x400}, {SubListAddress, 0x400}, {VertexAddress, 0x200}, {RecordAddress, 0x2000}};

// A list walk may run this many commands: enough for every list the input can
// hold, few enough that a loop ends quickly.
constexpr uint32_t CommandBudget = 0x4000;

// Writes the input's words into the bench; returns how many reached the list.
inline size_t place(GBIBench& bench, const uint8_t* data, size_t size) {
    size_t offset = 0;
    size_t listWords = 0;
    for (const Region& region : Regions) {
        for (uint32_t at = 0; at < region.bytes && offset + 4 <= size; at += 4, offset += 4) {
            bench.memory.word(region.address + at, (uint32_t(data[offset]) << 24) | (uint32_t(data[offset + 1]) << 16) |
                                                       (uint32_t(data[offset + 2]) << 8) | data[offset + 3]);
            if (region.address == ListAddress) {
                listWords++;
            }
        }
    }
    return listWords;
}

// Runs a walk of the placed list within the command budget, then draws what
// it queued; a list refused with its reason ends the walk.
template <typename Walk>
void run(GBIBench& bench, const Walk& walk) {
    bench.interpreter.commandBudget = CommandBudget;
    try {
        walk();
        bench.state.flush();
    } catch (const std::exception&) {
        // Refused with its reason.
    }
}

// A seed: the selector byte, then the list's commands padded to its region,
// then the records (padded after the sub-list and vertex regions).
inline void writeSeed(const std::filesystem::path& path, uint8_t selector, const Commands& list,
                      const std::vector<uint32_t>& records = {}) {
    std::vector<uint8_t> bytes = {selector};
    const auto put = [&](uint32_t word) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(uint8_t(word >> shift));
        }
    };
    for (const Command& c : list) {
        put(c.first);
        put(c.second);
    }
    if (!records.empty()) {
        bytes.resize(1 + Regions[0].bytes + Regions[1].bytes + Regions[2].bytes, 0);
        std::for_each(records.begin(), records.end(), put);
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace XELU::testing::fuzz
