/*
 * Keeps one start time, against which its const readings report elapsed time in three units.
 */
#pragma once

#include <cstdint>

namespace XELU {

class ElapsedTimer {
public:
    ElapsedTimer();
    void reset();
    int64_t elapsedMicroseconds() const;
    double elapsedMilliseconds() const;
    double elapsedSeconds() const;

private:
    uint64_t start;
};

} // namespace XELU
