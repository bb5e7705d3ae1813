#pragma once

// Waits, with a generous limit, for a condition another thread makes true.

#include <chrono>
#include <functional>
#include <thread>

namespace XELU::testing {

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace XELU::testing
