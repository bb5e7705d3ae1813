#pragma once

// The render tasks of the native render integration: one per graphics task
// the game submits, begun and ended around its display list.

#include <cstdint>

namespace XELU {

void submitModernRenderTask(std::uint64_t sequence, std::uint32_t display_list);
bool beginModernRenderTask(std::uint64_t sequence, std::uint32_t display_list);
void endModernRenderTask();
void resetModernRenderTasks();

} // namespace XELU
