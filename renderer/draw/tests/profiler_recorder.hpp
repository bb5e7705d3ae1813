// What the renderer told the profiler, for the tests: the real profiler,
// recording in the passive mode in a folder of its own while the recorder
// lives, whose counters and instants are read back in order.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "profiler_test_support.hpp"

namespace xelu_test {

class ProfilerRecorder {
public:
    struct Record {
        std::string name;
        double value = 0.0; // Counters only; an instant's category.
        uint64_t frame = 0;
        bool instant = false;

        friend bool operator==(const Record&, const Record&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Record& r) {
            return out << (r.instant ? "instant " : "counter ") << r.name << "=" << r.value << " frame " << r.frame;
        }
    };

    // Whether the profiler records (what its enabled query answers).
    void setEnabled(bool enabled) { session_.state().capturing.store(enabled); }

    // The counters and instants recorded since the last call.
    std::vector<Record> take() {
        std::vector<Record> records;
        for (const XELU::Event& event : session_.take()) {
            if (event.kind == XELU::EventKind::Counter) {
                records.push_back({event.name, event.value, event.correlation_id, false});
            } else if (event.kind == XELU::EventKind::Instant) {
                records.push_back({event.name, double(uint32_t(event.category)), event.correlation_id, true});
            }
        }
        return records;
    }

private:
    xelu_profiler_test::RecordingSession session_;
};

} // namespace xelu_test
