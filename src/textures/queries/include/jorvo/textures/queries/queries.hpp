// The state of the offline game queries a texture walker runs on this
// thread. A hook inserted into a game routine answers only when the register
// context it receives is the one of the query this thread is running; from
// the running game, or another thread's query, it does nothing.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <set>

#include "tolvak.h"

namespace jorvo::textures {

// Image index to the palette indices the material streams draw it with.
using MaterialPairs = std::map<std::uint32_t, std::set<std::uint32_t>>;

inline constexpr std::uint32_t material_stream_address = 0x80200000u;
// No image or palette selected yet.
inline constexpr std::uint32_t no_selection = 0xFFFFFFFFu;

// One material query: a run of the material routine's private entry.
struct MaterialQuery {
    const tolvak_context* context = nullptr;
    std::uint32_t stream_size = 0;
    std::uint32_t image_count = 0;
    std::uint32_t palette_count = 0;
    MaterialPairs* pairs = nullptr;
    // The highest parser position seen, a guest address.
    std::uint32_t cursor = material_stream_address - 1;
    std::uint32_t selected_image = no_selection;
    std::uint32_t selected_palette = no_selection;
    // The first failure; null while the query is sound.
    const char* message = nullptr;
    std::exception_ptr error;
};

// This thread's material query; null outside one.
MaterialQuery*& active_material_query();

// The register context of the conversion call this thread is running; null
// outside one.
const tolvak_context*& active_conversion_query();

} // namespace jorvo::textures
