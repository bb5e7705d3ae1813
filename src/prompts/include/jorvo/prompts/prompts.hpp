// Input prompts and the rebuilt game fonts as the host reaches them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "jorvo/prompts/font_textures.hpp"
#include "jorvo/state/owner.hpp"

namespace jorvo {
namespace input_prompts {
// The glyph overlay, on the main thread: built on first use (or by this
// call), then once per main-loop update drawing the game thread's latest
// published glyphs over the picture.
void initialize_overlay_ui();
void update_ui();
} // namespace input_prompts
namespace state {
// The input prompts' pool in the guest heap as (guest address, size), or
// (0, 0) while there is none: the block a save state accounts for.
std::pair<std::uint32_t, std::uint32_t> prompt_heap_owner();
// The input prompts' owner of a save state. Capture throws
// std::runtime_error while the prompt overlay is in the middle of a frame;
// prepare throws std::runtime_error on a payload it cannot restore and
// changes nothing before the commit.
std::vector<std::uint8_t> capture_prompts(std::uint8_t* rdram);
std::unique_ptr<PreparedOwner> prepare_prompts(std::span<const std::uint8_t> payload);
} // namespace state
} // namespace jorvo
