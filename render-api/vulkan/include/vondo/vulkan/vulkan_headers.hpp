// The one place that brings in the Vulkan headers (through volk) for the back end.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <volk.h>

#include "vondo/render_interface.hpp"
