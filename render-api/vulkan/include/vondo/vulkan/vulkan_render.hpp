// The Vulkan back end of the render API, one header per class family. Only
// the back end and its tests include these headers.
#pragma once

#include "vondo/vulkan/vulkan_common.hpp"
#include "vondo/vulkan/vulkan_buffer.hpp"
#include "vondo/vulkan/vulkan_texture.hpp"
#include "vondo/vulkan/vulkan_descriptor_set.hpp"
#include "vondo/vulkan/vulkan_framebuffer.hpp"
#include "vondo/vulkan/vulkan_pipeline.hpp"
#include "vondo/vulkan/vulkan_raytracing.hpp"
#include "vondo/vulkan/vulkan_sync.hpp"
#include "vondo/vulkan/vulkan_command_list.hpp"
#include "vondo/vulkan/vulkan_swap_chain.hpp"
#include "vondo/vulkan/vulkan_queue.hpp"
#include "vondo/vulkan/vulkan_device.hpp"
#include "vondo/vulkan/vulkan_interface.hpp"
