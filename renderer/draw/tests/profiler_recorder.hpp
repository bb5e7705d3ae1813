// What the renderer told the profiler, for the tests: the profiler's
// enabled query, counters and critical instants are routed here by the
// linker (--wrap), so the tests see every call in order.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace xelu_test {

struct ProfilerRecorder {
    struct Record {
        std::string name;
        double value = 0.0; // Counters only.
        uint64_t frame = 0;
        bool critical = false;

        friend bool operator==(const Record&, const Record&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Record& r) {
            return out << (r.critical ? "instant " : "counter ") << r.name << "=" << r.value << " frame " << r.frame;
        }
    };

    // What enabled() answers.
    static bool enabled;
    static std::vector<Record> records;

    static void reset() {
        enabled = false;
        records.clear();
    }
};

} // namespace xelu_test
