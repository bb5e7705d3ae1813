#pragma once

// The graphics API a renderer back end runs on. The renderer's settings
// choose one (UserConfiguration::GraphicsAPI is this type) and the
// inspector draws only on Vulkan, so it lives at the inspector's level.

#include <cstdint>

namespace XELU {

enum class GraphicsAPI : int32_t {
    D3D12 = 0,
    Vulkan = 1,
    Metal = 2,
    Automatic = 3
};

} // namespace XELU
