// Renderer services the host calls: the performance profiler and the render
// tasks of the native render integration.
#pragma once

#include <cstdint>
#include <string>

namespace XELU {

enum class PerformanceCategory : std::uint32_t { Frame = 0, Cpu = 1 };

struct PerformanceProfiler {
    static bool enabled();
    static void finish();
    static void setMetadata(const std::string& key, const std::string& value);
    static void recordCriticalInstant(PerformanceCategory category, const char* name, std::uint64_t a, std::uint64_t b,
                                      std::uint64_t c);
};

// Render tasks: one per submitted graphics task.
void submitModernRenderTask(std::uint64_t sequence, std::uint32_t display_list);
bool beginModernRenderTask(std::uint64_t sequence, std::uint32_t display_list);
void endModernRenderTask();
void resetModernRenderTasks();

} // namespace XELU

extern "C" {
void xelu_profile_vi_tick();
void xelu_profile_graphics_task_submitted(std::uint64_t sequence, std::uint32_t display_list);
void xelu_profile_graphics_task_started(std::uint64_t sequence, std::uint32_t display_list);
void xelu_profile_graphics_task_completed(std::uint64_t sequence, std::uint32_t display_list);
}
