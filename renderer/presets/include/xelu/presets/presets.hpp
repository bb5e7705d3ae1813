#pragma once

// The preset libraries the display-list state owns: material presets that
// override a draw call's extra shading parameters and may place a light
// preset's lights around it, light presets, scene presets, and the
// draw-call presets that say which materials a draw call matches.

#include "xelu/presets/draw_call_key.hpp"
#include "xelu/presets/preset_draw_call.hpp"
#include "xelu/presets/preset_lights.hpp"
#include "xelu/presets/preset_material.hpp"
#include "xelu/presets/preset_scene.hpp"
