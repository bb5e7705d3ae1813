// Temporary bodies for the profiler's audio stream and the sound settings,
// which are not built yet. Weak, so that their own components take their
// place; each says once on standard error that it is missing.
#include <atomic>
#include <cstdio>

#include "services.hpp"
#include "xelu/host_services.hpp"

namespace {
void not_built(const char* name, std::atomic<bool>& said) {
    if (!said.exchange(true)) {
        std::fprintf(stderr, "%s: not built yet\n", name);
    }
}
#define NOT_BUILT(name)                        \
    do {                                       \
        static std::atomic<bool> said_{false}; \
        not_built(name, said_);                \
    } while (false)
} // namespace

namespace XELU {
__attribute__((weak)) void AudioProfile::start(std::uint64_t, std::uint32_t, std::uint32_t) {
    NOT_BUILT("XELU::AudioProfile::start");
}
__attribute__((weak)) void AudioProfile::stop(std::uint64_t) {
    NOT_BUILT("XELU::AudioProfile::stop");
}
__attribute__((weak)) void AudioProfile::phase(std::uint64_t, Phase) {
    NOT_BUILT("XELU::AudioProfile::phase");
}
__attribute__((weak)) void AudioProfile::produced(std::uint64_t, std::uint64_t, std::uint64_t) {
    NOT_BUILT("XELU::AudioProfile::produced");
}
__attribute__((weak)) void AudioProfile::callbackBegin(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {
    NOT_BUILT("XELU::AudioProfile::callbackBegin");
}
__attribute__((weak)) void AudioProfile::callbackEnd(std::uint64_t, std::uint64_t, std::uint64_t) {
    NOT_BUILT("XELU::AudioProfile::callbackEnd");
}
} // namespace XELU

// Without the sound settings the output plays at the settings' full volume.
__attribute__((weak)) double tolvakui::config::sound::get_main_volume() {
    NOT_BUILT("tolvakui::config::sound::get_main_volume");
    return 100.0;
}

// The profiler's session metadata (also a temporary of the renderer's own
// library, which this component does not link).
__attribute__((weak)) void XELU::PerformanceProfiler::setMetadata(const std::string&, const std::string&) {
    NOT_BUILT("XELU::PerformanceProfiler::setMetadata");
}
