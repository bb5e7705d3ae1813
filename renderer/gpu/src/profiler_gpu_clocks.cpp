/*
 * Takes one GPU and host clock reading from the worker's queue and works out what the profiler's
 * clock showed at that moment. It reads the profiler clock on both sides of a fresh steady-clock
 * read, takes the midpoint, and shifts it by the age of the calibration's host timestamp. A usable
 * result goes out as four instants joined by one pair number; otherwise a single instant gives the
 * reason. The pair counter and the metadata flag are shared by all workers.
 */
#include "xelu/gpu/profiler_gpu_clocks.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/profiler_clock.hpp"

namespace XELU {
namespace {

using Category = PerformanceCategory;

constexpr std::uint64_t Largest = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t MonotonicDomain = 2;
constexpr long double NanosecondsPerSecond = 1'000'000'000.0L;
constexpr long double OldestPairNs = 60'000'000'000.0L;
constexpr double MostPeriodErrorPpb = 1'000'000'000.0;

// Why a frame has no clock pair ("GPU.ClockCalibrationUnavailable").
enum class Unavailable : std::uint64_t {
    NoCalibration = 0, // the queue gives none
    NotMonotonic = 1,  // the pair is of another host clock
    Unusable = 2,      // too old, a bad rate or period error, or out of range
};

std::atomic<bool> metadataSet{false};
std::atomic<std::uint64_t> nextPair{1};

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > Largest - b ? Largest : a + b; }

void unavailable(std::uint64_t queue, Unavailable reason) {
    PerformanceProfiler::recordCriticalInstant(Category::Gpu, "GPU.ClockCalibrationUnavailable", queue,
                                               static_cast<std::uint64_t>(reason), 0);
}

} // namespace

void ProfilerGpuClocks::recordFrame(RenderWorker* worker, std::uint64_t correlation, std::uint64_t frame) {
    if (worker == nullptr || !PerformanceProfiler::gpuInstrumentationEnabled() || worker->commandQueue == nullptr) {
        return;
    }
    // The exchange returns the old value, so exactly one caller sets the metadata even when
    // threads arrive together.
    if (!metadataSet.exchange(true, std::memory_order_relaxed)) {
        PerformanceProfiler::setMetadata("producer.gpu_clock_calibration.supported", "1");
        PerformanceProfiler::setMetadata("producer.gpu_clock_calibration.enabled", "1");
    }
    const std::uint64_t queue = worker->queueIdentity;
    // Recorded before the calibration is tried, so a frame without a clock pair can still be
    // matched to its queue.
    PerformanceProfiler::recordCriticalInstant(Category::Gpu, "GPU.FrameQueue", correlation, frame, queue);
    PerformanceScope scope(Category::Cpu, "Recorder.GPUClockCalibration", queue, 0, 0);

    vondo::ProfileClockCalibration calibration;
    // The queue identity is 0 when the worker registry was full at construction, and a pair could
    // not be tied to its queue then.
    if (queue == 0 || !worker->commandQueue->getProfileClockCalibration(calibration)) {
        unavailable(queue, Unavailable::NoCalibration);
        return;
    }
    // The monotonic clock is the steady clock the profiler reads.
    const std::uint64_t t1 = PerformanceProfiler::nowNanoseconds();
    if (calibration.hostClockDomain != MonotonicDomain) {
        unavailable(queue, Unavailable::NotMonotonic);
        return;
    }
    const std::uint64_t monotonic = ProfilerDetail::steadyNanoseconds();
    const std::uint64_t t2 = PerformanceProfiler::nowNanoseconds();

    const std::uint64_t host = calibration.hostTimestampNs;
    // The smaller value is taken from the larger because unsigned operands would wrap; the
    // direction is settled below by comparing the two again.
    const std::uint64_t difference = monotonic >= host ? monotonic - host : host - monotonic;
    const long double age = calibration.hostTicksPerSecond != 0
                                ? static_cast<long double>(difference) * NanosecondsPerSecond /
                                      static_cast<long double>(calibration.hostTicksPerSecond)
                                : 0.0L;
    // The negated range test also rejects a NaN error. Requiring t2 >= t1 keeps t2 - t1 from
    // wrapping, and a zero rate must not reach the tick division.
    if (calibration.hostTicksPerSecond == 0 || age < 0.0L || age > OldestPairNs || t2 < t1 ||
        !(calibration.periodErrorPpb >= 0.0 && calibration.periodErrorPpb <= MostPeriodErrorPpb)) {
        unavailable(queue, Unavailable::Unusable);
        return;
    }
    // With t1 = 1000, t2 = 1040 and a host reading 300 ns older than monotonic, the midpoint is
    // 1020 and pairTime is 720.
    const std::uint64_t midpoint = t1 + (t2 - t1) / 2;
    const auto ageNs = static_cast<std::uint64_t>(age);
    std::uint64_t pairTime;
    if (monotonic < host) {
        if (midpoint > Largest - ageNs) {
            unavailable(queue, Unavailable::Unusable);
            return;
        }
        pairTime = midpoint + ageNs;
    } else {
        if (ageNs > midpoint) {
            unavailable(queue, Unavailable::Unusable);
            return;
        }
        pairTime = midpoint - ageNs;
    }

    // Stays at the largest value when the calibration is not marked valid: the pair is still
    // recorded, but without a useful bound.
    std::uint64_t uncertainty = Largest;
    if (calibration.valid) {
        // One host tick in nanoseconds, rounded up: 24,000,000 per second gives 42. With a tick of
        // 1, a deviation of 100 and t2 - t1 = 40, the sum is 100 + 1 + 20 + 2 = 123.
        const std::uint64_t tick =
            (1'000'000'000ull + calibration.hostTicksPerSecond - 1) / calibration.hostTicksPerSecond;
        uncertainty = saturatingAdd(calibration.maxDeviationNs, tick);
        uncertainty = saturatingAdd(uncertainty, (t2 - t1 + 1) / 2);
        uncertainty = saturatingAdd(uncertainty, 2);
    }

    const std::uint64_t pair = nextPair.fetch_add(1, std::memory_order_relaxed);
    PerformanceProfiler::recordCriticalInstant(Category::Gpu, "GPU.ClockPair", pair, calibration.gpuTimestampNs,
                                               pairTime);
    // The last value packs two fields: the clock domain in the upper 32 bits, the count of valid
    // timestamp bits below.
    PerformanceProfiler::recordCriticalInstant(Category::Gpu, "GPU.ClockQueue", pair, queue,
                                               (std::uint64_t{calibration.hostClockDomain} << 32) |
                                                   calibration.timestampValidBits);
    PerformanceProfiler::recordCriticalInstant(Category::Gpu, "GPU.ClockQuality", pair, uncertainty,
                                               static_cast<std::uint64_t>(std::ceil(calibration.periodErrorPpb)));
    PerformanceProfiler::recordCriticalInstant(Category::Gpu, "GPU.ClockWrap", pair, calibration.gpuTimestampWrapNs, 0);
}

} // namespace XELU
