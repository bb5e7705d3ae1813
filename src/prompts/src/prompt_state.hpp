// The input prompts' state and the operations the prompt hooks share.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "jorvo/prompts/input_prompts.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::input_prompts {

// The guest window the host keeps mapped: a record of n bytes at a KSEG0
// address is usable when all of it lies below the window's end.
inline bool in_window(std::uint32_t address, std::uint64_t bytes) {
    return address >= tolvak::guest_base_address && address + bytes <= tolvak::guest_window_end;
}

// The game's UI node: the bytes the prompts read and its fields.
inline constexpr std::uint32_t node_bytes = 0x2C;
inline constexpr std::uint32_t node_next = 0x04;
inline constexpr std::uint32_t node_alpha = 0x13;
inline constexpr std::uint32_t node_text = 0x18;
inline constexpr std::uint32_t node_length = 0x1C;
inline constexpr std::uint32_t node_flags = 0x1E;
inline constexpr std::uint32_t node_x = 0x20;
inline constexpr std::uint32_t node_y = 0x22;
inline constexpr std::uint32_t node_layer = 0x28; // bits 2 to 7

inline constexpr std::uint32_t pool_size = 0x20200; // 257 slots of 512 bytes
inline constexpr std::uint32_t slot_size = 512;
inline constexpr std::size_t max_text = slot_size - 1; // a rewritten text and its NUL fill a slot
inline constexpr std::size_t cache_capacity = 256;
inline constexpr std::size_t replacement_capacity = 512;

// One game string and its rewritten copy in the pool's slot.
struct CachedText {
    std::uint32_t source = 0;
    std::uint64_t generation = 0; // the labels' generation of the slot's text; 0 stale
    std::uint16_t source_length = 0;
    std::uint16_t adapted_length = 0;
    std::uint32_t slot = 0;
    std::array<char, slot_size> source_text{}; // the game string last rewritten, not terminated
};

// One node edit, undone when the traversal ends.
struct NodeReplacement {
    std::uint32_t node = 0;
    std::uint32_t old_text = 0;
    std::uint32_t new_text = 0;
    std::uint16_t old_length = 0;
    std::uint16_t old_x = 0;
    std::int16_t new_x = 0;
};

// The one state record of the process, valid for one RDRAM base.
struct PromptState {
    std::uint8_t* rdram = nullptr;
    std::uint32_t pool = 0; // guest address; 0 while none is allocated
    std::uint64_t cache_count = 0;
    std::uint64_t replacement_count = 0;
    // The labels of the current bindings: the generation counts rebuilds
    // from 1 and is never 0; without a snapshot the next update rebuilds.
    std::uint64_t labels_generation = 1;
    bool have_snapshot = false;
    bool pool_failure_reported = false;
    bool cache_limit_reported = false; // one latch for both cache messages
    bool error_reported = false;
    BindingSnapshot snapshot;
    Labels labels;
    std::array<CachedText, cache_capacity> cache{};
    std::array<NodeReplacement, replacement_capacity> replacements{};
    std::array<std::uint64_t, 64> traced_pairs{};
    std::uint64_t traced_pair_count = 0;
    std::uint64_t reported_modal_layers = 0;
};

// The process's state (game threads only, one at a time).
PromptState& state();
// Makes the state a fresh one for this RDRAM base (no pool).
void reset_prompt_state(std::uint8_t* rdram);
// A fresh state unless the state belongs to this RDRAM base.
void ensure_prompt_state(std::uint8_t* rdram);
// Allocates the pool in the guest heap unless there is one; false without.
bool ensure_pool(std::uint8_t* rdram);
struct CachedAddress {
    std::uint32_t address;
    std::uint16_t length;
};
// The rewritten copy of the game string at `source` (its bytes `text`, at
// most 511, no NUL), or the source itself when no copy can be made.
CachedAddress cached_text(std::uint8_t* rdram, std::uint32_t source, std::string_view text);
// Points the node at the text and x, logging what it held.
void replace_node_text(std::uint8_t* rdram, std::uint32_t node, std::uint32_t text, std::uint16_t length,
                       std::int16_t x);
// Undoes the logged edits, newest first, where the game has not changed
// the node since.
void restore_prompts(std::uint8_t* rdram);
// Empties every overlay record of the game side and closes the frame.
void clear_overlay_prompts();

// The records a game frame fills (game threads only).
PromptOverlay& building_overlay();
const PromptOverlay& frame_acknowledged_overlay();
bool overlay_frame_open();

// The name of one binding; controller buttons and triggers are named for
// the family of the SDL game-controller type.
std::string field_label(const Binding& binding, std::int32_t controller_type);

// The 22 labels of a snapshot.
Labels build_labels(const BindingSnapshot& snapshot);

// Takes a fresh snapshot of player 0's device and single-player profile and,
// when it differs from the stored one, rebuilds the labels, logs the device
// and raises the generation.
void update_labels(PromptState& state);

// The five tutorials the game shows, each recognised by its identity.
enum class Tutorial {
    speed,
    strafe,
    speed_and_strafe,
    night_vision,
    xray
};
struct TutorialIdentity {
    std::uint64_t identity;
    Tutorial tutorial;
};
// The release's identities, in the order they are tested.
extern const std::array<TutorialIdentity, 8> release_tutorials;

// rewrite with the tutorial table and the ROM's prompt texts given (the
// texts 0 to 51 are read; a span shorter than 52 texts throws).
std::string rewrite(std::string_view source, const Labels& labels, std::span<const TutorialIdentity> tutorials,
                    std::span<const std::string> prompts);

// One game node of a traversal as the recognition saw it.
struct PromptNode {
    std::uint32_t node = 0;
    std::uint32_t text = 0; // 0 for none
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t flags = 0;
    std::uint8_t layer = 0; // 0 to 63
    std::uint8_t alpha = 0;
};

// The action a recognised label names.
enum class PromptInput : std::uint8_t {
    accept = 1,
    back = 2,
    scroll_up = 3,
    scroll_down = 4
};

// What a traversal's recognition reads besides guest memory: whether the UI
// pass aligns nodes for widescreen, and the ROM's prompt texts (the texts 52
// to 64 name N64 controls; empty: the ROM metadata's).
struct RecognitionContext {
    bool widescreen = false;
    std::span<const std::string> control_names;
};

// FNV-1a (64-bit) of a label's bytes.
std::uint64_t label_hash(std::string_view text);

// The widescreen anchor of a glyph over the icon node `icon` at screen x:
// 0 the centred 4:3 area, 1 the left edge, 2 the right edge.
std::uint8_t glyph_anchor(std::uint8_t* rdram, std::uint32_t icon, std::int32_t x, bool widescreen);

// Edits the nodes of the traversal from `root` that draws `layer`: glyphs of
// the bindings over the icons of prompt labels, rewritten texts for labels
// naming N64 controls. The first form reads the root and layer from the
// traversal's registers (r4, r6).
void prepare_prompts(std::uint8_t* rdram, std::uint32_t root, std::uint32_t layer, const RecognitionContext& context);
void prepare_prompts(std::uint8_t* rdram, const tolvak_context* ctx);

} // namespace jorvo::input_prompts
