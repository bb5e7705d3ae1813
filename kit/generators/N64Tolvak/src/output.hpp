// Writes the generated C: the function files, their shared header and the
// module's section tables.
#pragma once

#include <filesystem>
#include <string>

#include "config.hpp"
#include "game_image.hpp"

namespace N64Tolvak::cli {

// Writes "funcs_N.c" (functions_per_output_file functions each), "funcs.h"
// and "tolvak_overlays.inl" into the output folder, which is created when
// missing; earlier "funcs_*.c" files there are removed first. Throws
// InputError when a function cannot be translated.
void write_generated_code(const GameImage& image, const GeneratorConfig& config);

} // namespace N64Tolvak::cli
