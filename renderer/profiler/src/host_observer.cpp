// The host observer: the machine's CPU and memory, this process's and every
// other process's CPU, GPU (DRM client fdinfo) and memory, read from the
// proc tree once a second and recorded as counters.
#include "xelu/profiler/observers.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "observer_internal.hpp"
#include "recording_internal.hpp"
#include "xelu/profiler/profiler_clock.hpp"
#include "xelu/profiler/recorder.hpp"

namespace XELU {
namespace {

namespace fs = std::filesystem;

constexpr double MiB = 1048576.0;
constexpr std::size_t ProcessNameLimit = 32;
constexpr std::size_t NamedProcesses = 8;
// A process is listed by name when it reaches any one of these three thresholds; one that is idle
// but large still qualifies through its memory.
constexpr double NotablePercent = 0.25;
constexpr double NotableResidentMiB = 256;

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parseUnsigned(std::string_view text, std::uint64_t& value) {
    // from_chars alone would accept trailing text, so the digits are checked first. A number too
    // large for 64 bits then fails through the error code, and value keeps what it had.
    if (!allDigits(text)) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

// A file that is missing or has gone since the listing gives an empty string, which callers treat
// as unreadable.
std::string firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

double clampPercent(double value) { return std::clamp(value, 0.0, 100.0); }

// Cut to the limit first and then reduced to letters, digits, _ and -, because the result becomes
// part of a counter name: "Web Content" turns into "Web_Content".
std::string processName(std::string_view raw) {
    std::string name(raw.substr(0, ProcessNameLimit));
    for (char& c : name) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!kept) {
            c = '_';
        }
    }
    return name.empty() ? "unknown" : name;
}

// The summed "drm-engine-" nanoseconds of a process's open files; false
// when none showed any.
bool gpuNanoseconds(const fs::path& fdinfo, std::uint64_t& total) {
    // Adds to total without resetting it, so the caller passes 0. A line such as
    // "drm-engine-render: 1234 ns" contributes 1234; lines with another unit are passed over. A
    // directory that cannot be opened gives false.
    std::error_code error;
    bool shown = false;
    for (fs::directory_iterator it(fdinfo, error), end; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        if (!allDigits(entry.path().filename().native())) {
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t colon = line.find(':');
            if (!line.starts_with("drm-engine-") || colon == std::string::npos) {
                continue;
            }
            std::istringstream rest(line.substr(colon + 1));
            std::uint64_t value = 0;
            std::string unit;
            if (rest >> value >> unit && (unit == "ns" || unit == "nanoseconds")) {
                total += value;
                shown = true;
            }
        }
    }
    return shown;
}

} // namespace

HostResourceSamplerState HostResourceSamplerState::forThisSystem() {
    HostResourceSamplerState sampler;
    // sysconf returns -1 on failure and hardware_concurrency may return 0. The floor of 1 keeps
    // the later divisions away from zero and negative divisors.
    sampler.clockTicksPerSecond = std::max<long>(::sysconf(_SC_CLK_TCK), 1);
    sampler.pageSize = std::max<long>(::sysconf(_SC_PAGESIZE), 1);
    sampler.cpuCount = std::max(std::thread::hardware_concurrency(), 1u);
    sampler.ownPid = static_cast<std::uint32_t>(::getpid());
    return sampler;
}

// Usage comes from the difference between two calls, with the sampler carrying the earlier totals.
// The first call therefore sets the baseline and yields no CPU or GPU percentages, only the
// available memory.
bool sampleHostResources(HostResourceSamplerState& sampler, double seconds, HostResourceSnapshot& snapshot) {
    snapshot = HostResourceSnapshot{};
    const fs::path& root = sampler.procRoot;

    // The system's CPU.
    {
        std::istringstream line(firstLine(root / "stat"));
        std::string word;
        std::uint64_t fields[8];
        bool read = static_cast<bool>(line >> word);
        for (std::uint64_t& field : fields) {
            read = read && static_cast<bool>(line >> field);
        }
        if (read && word == "cpu") {
            // The fourth and fifth numbers are the idle and I/O wait ticks, and both count as time
            // not used.
            const std::uint64_t idle = fields[3] + fields[4];
            std::uint64_t total = 0;
            for (const std::uint64_t field : fields) {
                total += field;
            }
            // A previous total of 0 means there is no baseline yet, and an unchanged total would
            // divide by zero; the percentage then stays at its default.
            if (total != sampler.previousTotalTicks && sampler.previousTotalTicks != 0) {
                const double deltaTotal = static_cast<double>(total - sampler.previousTotalTicks);
                const double deltaIdle = static_cast<double>(idle - sampler.previousIdleTicks);
                // With 400 ticks passed and 300 of them idle this gives 25. Should the idle count
                // fall, the unsigned difference wraps to a huge number, which the inner min caps
                // at deltaTotal, giving 0.
                snapshot.systemCpuPercent =
                    std::min((deltaTotal - std::min(deltaTotal, deltaIdle)) / deltaTotal * 100.0, 100.0);
            }
            sampler.previousTotalTicks = total;
            sampler.previousIdleTicks = idle;
        }
    }

    // The memory still available.
    {
        std::ifstream in(root / "meminfo");
        std::string label;
        std::uint64_t number = 0;
        std::string unit;
        while (in >> label >> number >> unit) {
            if (label == "MemAvailable:") {
                // The file counts in kB, so 8388608 becomes 8192 MiB.
                snapshot.availableMemoryMiB = static_cast<double>(number) / 1024.0;
                break;
            }
        }
    }

    // The processes.
    std::error_code error;
    fs::directory_iterator it(root, error);
    // The per-process baselines are left as they were, and the caller records nothing for this
    // round.
    if (error) {
        return false;
    }
    std::unordered_map<std::uint32_t, std::uint64_t> ticksNow;
    std::unordered_map<std::uint32_t, std::uint64_t> gpuNow;
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::uint64_t pidValue = 0;
        // Only directories with a purely decimal name are processes; the other entries of the proc
        // tree are skipped here.
        if (!parseUnsigned(entry.path().filename().native(), pidValue) || pidValue == 0 || pidValue > 0xFFFF'FFFFu) {
            continue;
        }
        const auto pid = static_cast<std::uint32_t>(pidValue);
        const std::string stat = firstLine(entry.path() / "stat");
        // The name in parentheses may itself hold spaces and parentheses, so it runs from the
        // first ( to the last ). In "42 (a) b) S 1" it is "a) b", stored as "a__b".
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || open >= close) {
            continue;
        }
        const std::string name = processName(std::string_view(stat).substr(open + 1, close - open - 1));
        std::istringstream rest(close + 2 <= stat.size() ? stat.substr(close + 2) : std::string());
        std::vector<std::string> fields;
        for (std::string field; rest >> field;) {
            fields.push_back(std::move(field));
        }
        std::uint64_t user = 0;
        std::uint64_t system = 0;
        // Counting starts after the name, with the state letter at index 0, which puts the user
        // ticks at 11 and the system ticks at 12. A process that ended meanwhile yields too few
        // fields and is skipped.
        if (fields.size() <= 12 || !parseUnsigned(fields[11], user) || !parseUnsigned(fields[12], system)) {
            continue;
        }
        const std::uint64_t ticks = user + system;
        double residentMiB = 0;
        {
            std::ifstream statm(entry.path() / "statm");
            std::uint64_t size = 0;
            std::uint64_t resident = 0;
            if (statm >> size >> resident) {
                // The second number of statm is in pages: 25600 pages of 4096 bytes make 100 MiB.
                residentMiB = static_cast<double>(resident) * static_cast<double>(sampler.pageSize) / MiB;
            }
        }
        // Stored before the baseline test below, so a process seen for the first time has
        // something to be compared with in the next sample.
        ticksNow[pid] = ticks;
        std::uint64_t gpu = 0;
        const bool showsGpu = gpuNanoseconds(entry.path() / "fdinfo", gpu);
        if (showsGpu) {
            gpuNow[pid] = gpu;
        }
        const auto previous = sampler.previousTicks.find(pid);
        // Ticks lower than before mean that the pid now belongs to another process. Like a new
        // one, it is left out of this sample entirely, our own process included, so ownValid stays
        // false in the first round.
        if (previous == sampler.previousTicks.end() || ticks < previous->second) {
            continue;
        }
        double cpuPercent = 0;
        double gpuPercent = 0;
        if (seconds > 0) {
            // The share is of the whole machine, not of one CPU: 50 ticks in one second, at 100
            // ticks a second and 4 CPUs, are 12.5 percent.
            cpuPercent = clampPercent(
                static_cast<double>(ticks - previous->second) /
                (static_cast<double>(sampler.clockTicksPerSecond) * seconds * static_cast<double>(sampler.cpuCount)) *
                100.0);
            const auto previousGpu = sampler.previousGpuNs.find(pid);
            // Needs a GPU figure in both samples that has not fallen; closing a device file can
            // lower the sum, and the unsigned subtraction would then wrap.
            if (showsGpu && previousGpu != sampler.previousGpuNs.end() && gpu >= previousGpu->second) {
                gpuPercent = clampPercent(static_cast<double>(gpu - previousGpu->second) / (seconds * 1e9) * 100.0);
            }
        }
        // Our own usage is kept apart and does not enter the external sums or the notable list.
        if (pid == sampler.ownPid) {
            snapshot.ownPid = pid;
            snapshot.ownName = name;
            snapshot.ownCpuPercent = cpuPercent;
            snapshot.ownResidentMiB = residentMiB;
            snapshot.ownValid = true;
            continue;
        }
        // Only the single shares are clamped, so the sums over many processes may exceed 100.
        snapshot.externalCpuPercent += cpuPercent;
        snapshot.externalGpuPercent += gpuPercent;
        if (cpuPercent >= NotablePercent || gpuPercent >= NotablePercent || residentMiB >= NotableResidentMiB) {
            snapshot.notable.push_back(HostProcessUsage{pid, name, cpuPercent, gpuPercent, residentMiB});
        }
    }
    // Replacing the maps, not merging into them, forgets processes that have ended and keeps the
    // maps from growing with every pid seen.
    sampler.previousTicks = std::move(ticksNow);
    sampler.previousGpuNs = std::move(gpuNow);
    return true;
}

void recordHostSample(ProfilerState& state, HostResourceSnapshot& snapshot, std::uint64_t sample) {
    const auto record = [&](const std::string& name, double value) {
        appendCounterSample(state, name.c_str(), value, sample);
    };
    // Without a baseline for our own process there is no figure, and recording a 0 would look like
    // a measured one.
    if (snapshot.ownValid) {
        record("Host.SelfCPUPercent", snapshot.ownCpuPercent);
        record("Host.SelfWorkingSetMiB", snapshot.ownResidentMiB);
    }
    record("Host.SystemCPUPercent", snapshot.systemCpuPercent);
    record("Host.ExternalCPUPercent", snapshot.externalCpuPercent);
    record("Host.ExternalGPUPercent", snapshot.externalGpuPercent);
    record("Host.AvailableMemoryMiB", snapshot.availableMemoryMiB);
    // Sorted in the caller's snapshot by the larger of the CPU and GPU shares, busiest first, so
    // the cut to NamedProcesses drops the least busy. Processes with equal shares keep their
    // directory order.
    std::stable_sort(snapshot.notable.begin(), snapshot.notable.end(),
                     [](const HostProcessUsage& a, const HostProcessUsage& b) {
                         return std::max(a.cpuPercent, a.gpuPercent) > std::max(b.cpuPercent, b.gpuPercent);
                     });
    const std::size_t named = std::min(snapshot.notable.size(), NamedProcesses);
    for (std::size_t i = 0; i < named; ++i) {
        const HostProcessUsage& process = snapshot.notable[i];
        // The pid keeps two processes of the same name in separate counters.
        const std::string suffix = std::to_string(process.pid) + "." + process.name;
        record("Host.ProcessCPU." + suffix, process.cpuPercent);
        record("Host.ProcessGPU." + suffix, process.gpuPercent);
        record("Host.ProcessMemoryMiB." + suffix, process.residentMiB);
    }
}

namespace ProfilerDetail {

// The body of the host observer's thread, which loops until hostRunning is cleared. Sampler and
// snapshot are locals, so the baselines need no lock.
void runHostObserver(ProfilerState& state) {
    setThreadNameIn(state, "XELU Host Resources");
    HostResourceSamplerState sampler = HostResourceSamplerState::forThisSystem();
    // The per-process GPU times are the DRM clients' fdinfo figures (where
    // the kernel publishes none, they read 0).
    setMetadataIn(state, "host_gpu_sampling", "linux_drm_fdinfo");
    setMetadataIn(state, "host_cpu_sampling", "linux_procfs");
    std::uint64_t previous = steadyNanoseconds();
    std::uint64_t sample = 0;
    HostResourceSnapshot snapshot;
    while (state.hostRunning.load(std::memory_order_acquire)) {
        observerPause(state, state.hostRunning, std::chrono::seconds(1));
        // Looked at again after the pause, because the flag may have been cleared during it and no
        // sample should be recorded then.
        if (!state.hostRunning.load(std::memory_order_acquire)) {
            break;
        }
        const std::uint64_t now = steadyNanoseconds();
        // The measured interval is used, not the nominal second, since a late wake-up would
        // otherwise inflate the percentages. Samples are numbered from 1, and a failed reading
        // uses up no number.
        if (sampleHostResources(sampler, static_cast<double>(now - previous) / 1e9, snapshot)) {
            recordHostSample(state, snapshot, ++sample);
        }
        previous = now;
    }
}

} // namespace ProfilerDetail

} // namespace XELU
