/* Sizes shared by the raster shaders and the host's raster pipeline layout.
   XELU_RASTER_TEXTURE_COUNT is the length of the texture array (set 1) and of
   the TMEM image array (set 2); it keeps both arrays, with the rest of the
   layout, inside the per-stage limits of every Vulkan 1.1 device. */
#ifndef XELU_RASTER_LIMITS_H
#define XELU_RASTER_LIMITS_H
#define XELU_RASTER_TEXTURE_COUNT 16
#endif
