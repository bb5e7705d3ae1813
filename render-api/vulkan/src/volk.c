/* The Vulkan entry-point loader, compiled into the back end. */
#include <volk.c>
