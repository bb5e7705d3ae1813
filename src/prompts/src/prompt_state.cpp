// The input prompts' state in guest memory: the pool of rewritten texts in
// the guest heap, the text cache, the node edits and their undoing, the
// overlay records of each game frame, and the prompt hooks.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "jorvo/prompts/prompts.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/heap.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "prompt_state.hpp"

namespace jorvo::input_prompts {
namespace {

// Holds no RDRAM base at first, so the first ensure_prompt_state call resets it before use.
PromptState the_state;
std::atomic<std::uint32_t> tutorial_observations{0};

// Held while published and acknowledged are copied, the two records that published_overlay and
// acknowledge_overlay exchange with the frame hooks.
std::mutex overlay_mutex;
// A frame fills building, the finish hook copies it to published, acknowledge_overlay stores what
// was drawn in acknowledged, and the next begin hook copies that to frame_acknowledged, which then
// stays fixed for the whole frame.
PromptOverlay building;
PromptOverlay published;
PromptOverlay acknowledged;
PromptOverlay frame_acknowledged;
bool frame_open = false;
// Raised only when the content of published changes, so a reader can compare numbers instead of
// records.
std::atomic<std::uint64_t> generation{1};

// The tutorial lines: JORVO_LEVEL_TRACE set, not empty, not starting with 0.
bool tutorial_trace() {
    // The environment is read once, at the first call; a later change of the variable has no
    // effect. "01" leaves the lines off, while "no" turns them on.
    static const bool on = [] {
        const char* value = std::getenv("JORVO_LEVEL_TRACE");
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return on;
}

// Identities as tutorial_identity computes them, so texts that differ only in whitespace runs
// share one. release_tutorials repeats the same eight values, and a new identity belongs in both
// places.
constexpr std::uint64_t speed_ids[] = {0xF3F684480438C54Full, 0xF508A64C2A77B260ull};
constexpr std::uint64_t strafe_ids[] = {0x38C58182F4A2A83Bull, 0x8B2C038CD4D5ED40ull};
constexpr std::uint64_t combined_ids[] = {0xEF30168A5BA48BE3ull, 0x25C387630304AF1Full};
constexpr std::uint64_t night_vision_id = 0x77A385CB344E9FD2ull;
constexpr std::uint64_t xray_id = 0x1E892F9FB895EAEFull;

bool one_of(std::uint64_t id, std::span<const std::uint64_t> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool is_tutorial(std::uint64_t id) {
    return one_of(id, speed_ids) || one_of(id, strafe_ids) || one_of(id, combined_ids) || id == night_vision_id ||
           id == xray_id;
}

// Writes text.size() + 1 bytes, so a text of max_text (511) bytes ends exactly at its slot's 512th
// byte.
void write_guest_text(std::uint8_t* rdram, std::uint32_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); i++) {
        tolvak::write_u8(rdram, at + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
    }
    tolvak::write_u8(rdram, at + static_cast<std::uint32_t>(text.size()), 0);
}

} // namespace

PromptState& state() { return the_state; }

// Labels start at generation 1 and blank cache entries at 0, so nothing counts as current until it
// is rewritten. The overlay records are not touched here; callers clear them separately.
void reset_prompt_state(std::uint8_t* rdram) {
    PromptState& s = the_state;
    s.rdram = rdram;
    s.pool = 0;
    s.cache_count = 0;
    s.replacement_count = 0;
    s.labels_generation = 1;
    s.have_snapshot = false;
    s.pool_failure_reported = false;
    s.cache_limit_reported = false;
    s.error_reported = false;
    s.snapshot = BindingSnapshot{};
    s.labels = Labels{};
    std::fill(s.cache.begin(), s.cache.end(), CachedText{});
    std::fill(s.replacements.begin(), s.replacements.end(), NodeReplacement{});
    s.traced_pairs.fill(0);
    s.traced_pair_count = 0;
    s.reported_modal_layers = 0;
}

void ensure_prompt_state(std::uint8_t* rdram) {
    if (the_state.rdram != rdram) {
        reset_prompt_state(rdram);
        clear_overlay_prompts();
    }
}

// After a failure the pool address stays 0, so each later call tries again, but the message is
// printed only once per reset.
bool ensure_pool(std::uint8_t* rdram) {
    PromptState& s = the_state;
    if (s.pool != 0) {
        return true;
    }
    void* block = tolvak::alloc(rdram, pool_size);
    if (block == nullptr) {
        if (!s.pool_failure_reported) {
            std::fprintf(stderr, "Input prompts disabled: failed to allocate %zu bytes\n", std::size_t{pool_size});
            s.pool_failure_reported = true;
        }
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    // The first test must come before the subtraction: a block 0x100 bytes below rdram would give
    // an offset of 2^64 - 0x100, and adding 0x20200 would wrap to 0x20100 and pass the limit.
    if (bytes < rdram ||
        static_cast<std::uint64_t>(bytes - rdram) + pool_size > tolvak::guest_window_end - tolvak::guest_base_address) {
        // A block the guest cannot address goes back to the heap at once, so
        // the heap holds only blocks a save state accounts for.
        tolvak::free(rdram, block);
        if (!s.pool_failure_reported) {
            std::fprintf(stderr, "Input prompts disabled: runtime returned an invalid RDRAM allocation\n");
            s.pool_failure_reported = true;
        }
        return false;
    }
    s.pool = tolvak::guest_base_address + static_cast<std::uint32_t>(bytes - rdram);
    // capture_prompts saves the whole pool, unused slots included, so every word gets a defined
    // value. An entry whose text was never written also needs a NUL at its slot's start to pass
    // the check in prepare_prompts.
    for (std::uint32_t at = 0; at < pool_size; at += 4) {
        tolvak::write_u32(rdram, s.pool + at, 0);
    }
    return true;
}

// Entries are keyed by source address and are not evicted, so a game buffer that changes its text
// keeps its slot. Every failure returns the source address and length, which leaves the game's own
// text in use.
CachedAddress cached_text(std::uint8_t* rdram, std::uint32_t source, std::string_view text) {
    PromptState& s = the_state;
    const auto own = CachedAddress{source, static_cast<std::uint16_t>(text.size())};
    if (text.size() > max_text || !ensure_pool(rdram)) {
        return own;
    }
    CachedText* entry = nullptr;
    for (std::uint64_t i = 0; i < s.cache_count; i++) {
        if (s.cache[i].source == source) {
            entry = &s.cache[i];
            break;
        }
    }
    if (entry == nullptr) {
        // Only a new address is turned away here; the 256 known ones are still served and
        // rewritten.
        if (s.cache_count >= cache_capacity) {
            if (!s.cache_limit_reported) {
                std::fprintf(stderr,
                             "Input prompts: text cache is full; additional prompts will keep their original labels\n");
                s.cache_limit_reported = true;
            }
            return own;
        }
        entry = &s.cache[s.cache_count];
        *entry = CachedText{};
        entry->source = source;
        // Slot 0 is never handed out: entry 0 gets pool + 0x200 and entry 255 gets pool + 0x20000,
        // which ends at the pool's end. prepare_prompts accepts only this layout.
        entry->slot = s.pool + slot_size * static_cast<std::uint32_t>(s.cache_count + 1);
        s.cache_count++;
    }
    // The bytes are compared because the game can put another text at the same address, and the
    // generation because the labels may have changed. Restored entries carry generation 0 and so
    // always miss once.
    if (entry->source_length == text.size() && std::memcmp(entry->source_text.data(), text.data(), text.size()) == 0 &&
        entry->generation == s.labels_generation) {
        return {entry->slot, entry->adapted_length};
    }
    const std::string adapted = rewrite(text, s.labels);
    // The entry and its slot are left as they were, so the slot never receives more than it can
    // hold.
    if (adapted.size() > max_text) {
        if (!s.cache_limit_reported) {
            std::fprintf(stderr, "Input prompts: adapted text exceeds %zu bytes; keeping the original label\n",
                         max_text);
            s.cache_limit_reported = true;
        }
        return own;
    }
    // Bit 1 stands for the speed tutorial and bit 2 for strafe, so a combined text sets 3. The
    // bits accumulate across rewrites and resets, and night vision and X-ray set none.
    const std::uint64_t id = tutorial_identity(text);
    std::uint32_t seen = 0;
    if (one_of(id, speed_ids) || one_of(id, combined_ids)) {
        seen |= 1;
    }
    if (one_of(id, strafe_ids) || one_of(id, combined_ids)) {
        seen |= 2;
    }
    tutorial_observations.fetch_or(seen);
    if (tutorial_trace() && is_tutorial(id)) {
        std::fprintf(stderr, "JORVO_INPUT_TUTORIAL source=%s adapted=%s\n", normalize_prompt_whitespace(text).c_str(),
                     adapted.c_str());
    }
    write_guest_text(rdram, entry->slot, adapted);
    entry->source_length = static_cast<std::uint16_t>(text.size());
    std::copy(text.begin(), text.end(), entry->source_text.begin());
    entry->adapted_length = static_cast<std::uint16_t>(adapted.size());
    entry->generation = s.labels_generation;
    return {entry->slot, entry->adapted_length};
}

void replace_node_text(std::uint8_t* rdram, std::uint32_t node, std::uint32_t text, std::uint16_t length,
                       std::int16_t x) {
    PromptState& s = the_state;
    // A full log refuses the edit altogether, since a node changed without a record could not be
    // undone.
    if (!in_window(node, node_bytes) || s.replacement_count >= replacement_capacity) {
        return;
    }
    // The old values must be read here, before the writes below replace them.
    s.replacements[s.replacement_count++] = NodeReplacement{node,
                                                            tolvak::read_u32(rdram, node + node_text),
                                                            text,
                                                            tolvak::read_u16(rdram, node + node_length),
                                                            tolvak::read_u16(rdram, node + node_x),
                                                            x};
    tolvak::write_u32(rdram, node + node_text, text);
    tolvak::write_u16(rdram, node + node_length, length);
    tolvak::write_u16(rdram, node + node_x, static_cast<std::uint16_t>(x));
}

// Newest first matters when a node was edited twice, A to B and then B to C: the first undo finds
// C and writes B, the second finds B and writes A. In the other order the A edit would be skipped
// and B would remain.
void restore_prompts(std::uint8_t* rdram) {
    PromptState& s = the_state;
    while (s.replacement_count > 0) {
        const NodeReplacement edit = s.replacements[--s.replacement_count];
        // A skipped edit still leaves the log, so the count reaches 0, which capture_prompts
        // requires.
        if (!in_window(edit.node, node_bytes) || tolvak::read_u32(rdram, edit.node + node_text) != edit.new_text) {
            continue;
        }
        tolvak::write_u32(rdram, edit.node + node_text, edit.old_text);
        tolvak::write_u16(rdram, edit.node + node_length, edit.old_length);
        // The x is checked apart from the text, so a position the game has since moved is kept.
        // The cast lets a stored 0xFFF8 match a new_x of -8.
        if (static_cast<std::int16_t>(tolvak::read_u16(rdram, edit.node + node_x)) == edit.new_x) {
            tolvak::write_u16(rdram, edit.node + node_x, edit.old_x);
        }
    }
}

void clear_overlay_prompts() {
    const std::lock_guard lock(overlay_mutex);
    acknowledged = PromptOverlay{};
    building = PromptOverlay{};
    frame_acknowledged = PromptOverlay{};
    frame_open = false;
    // Readers see a new generation only if there was something to remove.
    if (published.count != 0) {
        published = PromptOverlay{};
        generation.fetch_add(1);
    }
}

PromptOverlay& building_overlay() { return building; }
const PromptOverlay& frame_acknowledged_overlay() { return frame_acknowledged; }
bool overlay_frame_open() { return frame_open; }

// Returns a copy made under the lock, so the caller never holds a record that the finish hook is
// writing.
PromptOverlay published_overlay() {
    const std::lock_guard lock(overlay_mutex);
    return published;
}

std::uint64_t overlay_generation() { return generation.load(); }

// The game side sees this record from the next begin hook on, not in the middle of a frame.
void acknowledge_overlay(const PromptOverlay& drawn) {
    const std::lock_guard lock(overlay_mutex);
    acknowledged = drawn;
}

std::uint32_t observed_tutorials() { return tutorial_observations.load(); }

} // namespace jorvo::input_prompts

namespace ip = jorvo::input_prompts;

extern "C" void jorvo_reset_input_prompts(std::uint8_t* rdram, tolvak_context*) {
    ip::reset_prompt_state(rdram);
    // Must follow the reset, because ensure_pool returns at once while an old pool address is set.
    ip::ensure_pool(rdram);
    ip::clear_overlay_prompts();
}

extern "C" void jorvo_begin_input_prompt_frame(std::uint8_t* rdram, tolvak_context*) {
    // Must run before the lock is taken: it may call clear_overlay_prompts, which locks the same
    // non-recursive mutex. That call also closes the frame, so frame_open is set afterwards.
    ip::ensure_prompt_state(rdram);
    const std::lock_guard lock(ip::overlay_mutex);
    ip::building = ip::PromptOverlay{};
    ip::frame_open = true;
    ip::frame_acknowledged = ip::acknowledged;
}

extern "C" void jorvo_finish_input_prompt_frame(std::uint8_t*, tolvak_context*) {
    // A clear during the frame closes it, and the finish hook then publishes nothing.
    if (!ip::frame_open) {
        return;
    }
    ip::frame_open = false;
    const std::lock_guard lock(ip::overlay_mutex);
    if (!(ip::building == ip::published)) {
        ip::published = ip::building;
        ip::generation.fetch_add(1);
    }
}

extern "C" void jorvo_restore_input_prompts(std::uint8_t* rdram, tolvak_context*) { ip::restore_prompts(rdram); }

// Takes a text address in r2 and replaces it with the address of the rewritten copy if the text is
// a known tutorial; otherwise r2 stays as it is.
extern "C" void jorvo_prepare_localized_input_prompt(std::uint8_t* rdram, tolvak_context* ctx) {
    const auto text = static_cast<std::uint32_t>(ctx->r2);
    if (text < tolvak::guest_base_address) {
        return;
    }
    std::string copy;
    for (std::uint32_t i = 0;; i++) {
        // The NUL must come within 512 bytes, so the longest accepted text is 511 bytes, the most
        // cached_text takes.
        if (i == ip::slot_size || !ip::in_window(text + i, 1)) {
            return;
        }
        const char byte = static_cast<char>(tolvak::read_u8(rdram, text + i));
        if (byte == '\0') {
            break;
        }
        copy += byte;
    }
    if (!ip::is_tutorial(ip::tutorial_identity(copy))) {
        return;
    }
    // The state must belong to this RDRAM and its labels be current before cached_text uses them.
    ip::ensure_prompt_state(rdram);
    ip::update_labels(ip::state());
    ctx->r2 = tolvak::sign_extend(ip::cached_text(rdram, text, copy).address);
}

namespace jorvo::state {
// Gives the pool's guest address and size, or two zeros while no pool is allocated.
std::pair<std::uint32_t, std::uint32_t> prompt_heap_owner() {
    const std::uint32_t pool = ip::state().pool;
    return pool != 0 ? std::pair{pool, ip::pool_size} : std::pair<std::uint32_t, std::uint32_t>{0, 0};
}
} // namespace jorvo::state
