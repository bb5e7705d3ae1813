#pragma once

// A present queue for the display-list side's tests: a ring of four entries
// that records every publication in order.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "xelu/displaylist/present_producer.hpp"

namespace XELU::testing {

class FakePresents : public PresentProducer {
public:
    std::array<Present, 4> presents;
    int32_t writeCursor = 0;
    // A copy of each entry as it was published.
    std::vector<Present> published;
    uint32_t repeats = 0;
    bool earlyOff = false;
    // Runs at every publication (before the cursor moves).
    std::function<void(const Present&)> onPublish;
    std::mutex mutex;
    FramebufferChangePool pool;
    VIHistory viHistory;

    Present& writePresent() override { return presents[size_t(writeCursor)]; }
    Present& previousPresent() override { return presents[size_t((writeCursor + 3) & 3)]; }
    void advanceToNextPresent(uint64_t) override {
        if (onPublish) {
            onPublish(presents[size_t(writeCursor)]);
        }

        published.push_back(presents[size_t(writeCursor)]);
        writeCursor = (writeCursor + 1) & 3;
    }
    void waitForPresentId(uint64_t) override {}
    void waitForIdle() override {}
    void repeatLastPresent() override { repeats++; }
    std::mutex& presentMutex() override { return mutex; }
    FramebufferChangePool& operationsChangePool() override { return pool; }
    VIHistory& presentVIHistory() override { return viHistory; }
    bool earlyPresentationDisabled() const override { return earlyOff; }
};

} // namespace XELU::testing
