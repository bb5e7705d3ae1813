// The native render integration as the rest of the host reaches it: the
// player's camera for the gameplay code, the game's UI pass, drawn widescreen
// where the gameplay HUD allows, and the modernization state of a save state.
// The game module reaches its hooks through the host function table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "jorvo/game_records/game_records.hpp"

struct tolvak_context;

namespace jorvo::render {
// The game's camera routine run for the player record `player` on the
// calling guest thread's context: true with `out` filled when it produced a
// valid camera, false with `out` zeroed otherwise.
using CameraQuery = bool (*)(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, NativeCamera& out);
// Set once at start; until then every camera reads invalid.
void set_camera_query(CameraQuery query);

// The player's camera as the game reports it; false (and `out` zeroed) when
// the query found none.
bool read_native_camera(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, NativeCamera& out);
// Publishes the camera of the player on camera slot 0 to the renderer (its
// eye position and aim direction, invalid when the query failed); any other
// player, or a record that does not fit, changes nothing.
void publish_native_camera(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player);
} // namespace jorvo::render

namespace jorvo::render::ui {
// Opens the UI pass of the traversal rooted at the guest record root.
void begin(std::uint8_t* rdram, std::uint32_t root, bool widescreen, bool other, bool expand);
} // namespace jorvo::render::ui

namespace jorvo::state {
// The input prompts' pool in the guest heap as (guest address, size);
// (0, 0) while there is none.
using PromptHeapOwner = std::pair<std::uint32_t, std::uint32_t> (*)();
// Set once at start; until then no pool is reported. A save state accounts
// for the guest heap's blocks: the command arenas and this pool.
void set_prompt_heap_owner(PromptHeapOwner query);

// The modernization sidecar of a save state (section 9): the render-tag
// arenas and the camera and grapple publication. Throws std::runtime_error
// when the modern render state cannot be captured.
std::vector<std::uint8_t> capture_modernization(std::uint8_t* rdram);

// A validated modernization sidecar waiting for its commit. The constructor
// throws std::runtime_error on bytes it cannot restore, changing nothing.
class PreparedModernization {
public:
    PreparedModernization(std::uint8_t* rdram, std::span<const std::uint8_t> bytes);
    PreparedModernization(const PreparedModernization&) = delete;
    PreparedModernization& operator=(const PreparedModernization&) = delete;
    ~PreparedModernization();

    // Restores the arenas and the renderer's modern state, starts the
    // identities and camera histories afresh and resets visibility. Cannot
    // fail.
    void commit();

private:
    struct Staged;
    std::unique_ptr<Staged> staged_;
};
} // namespace jorvo::state
