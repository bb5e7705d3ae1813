// The recognition of the game's prompts in one UI traversal: labels of the
// accept, back and scroll actions get a glyph of the player's binding over
// the native icon beside them, texts naming N64 controls are pointed at
// their rewritten copies, and a Yes/No dialog keeps every other layer as
// the game made it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/game_records/rom_metadata.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "prompt_state.hpp"
#include "tolvakinput/input_types.hpp"

namespace jorvo::input_prompts {
namespace {

using tolvakinput::GameInput;

// Each call undoes the previous edits, refreshes the label state and sends a Walk over the guest's
// linked list of UI nodes. The Walk copies the nodes into an array, gathers facts about all layers
// in a first pass, and edits just the requested layer in a second. Glyph entries collect in the
// overlay record being built, while blanked icons and rewritten texts are written into the guest
// nodes. An icon is blanked for a glyph only when the acknowledged overlay already holds that
// binding, so the two sides work as a handshake. The C entry point at the end turns any exception
// into restored prompts.
constexpr std::uint32_t root_bytes = 0x68;
constexpr std::uint32_t root_first = 0x04;
constexpr std::uint32_t root_left = 0x50;
constexpr std::uint32_t root_top = 0x58;
constexpr std::uint32_t root_x_offset = 0x60;
constexpr std::uint32_t root_y_offset = 0x64;
// A node is an icon when 0x40 is set and 0x02 is clear: flags 0x41 qualify, 0x42 do not.
constexpr std::uint16_t icon_flag = 0x40;
constexpr std::uint16_t not_an_icon_flag = 0x02;
// Both reaches are inclusive: an icon 64 units across and 6 down from its label still counts, one
// 7 down does not.
constexpr int icon_reach_x = 64;
constexpr int icon_reach_y = 6;
constexpr float offset_limit = 4096.0f;
// Both ends are inclusive indices into the control names, 13 entries in all.
constexpr std::size_t first_control_name = 52;
constexpr std::size_t last_control_name = 64;

// The lists hold label_hash values of whole trimmed texts, so a label must match byte for byte,
// case included. A new label is added by its hash after trimming.
constexpr std::uint64_t accept_labels[] = {
    0x740D542BBE696DE5ull, 0x5B424851E1043CDDull, 0x504B17D0D0A7262Eull, 0x53B3F172EA059E7Eull, 0x46F783615DAB3540ull,
    0xD902BCB98A5F09B7ull, 0xD1C2A8480C5DBAD5ull, 0xCB489A1A173AC3F0ull, 0x711A0C3A09CFB1E6ull, 0x81ECF2D4386B8E84ull,
    0xFC63E31AC7C956EDull, 0x122C4E6C8FF0ED45ull, 0x14BEC4678C4E60CCull, 0x33F85F24C0F5F008ull, 0x2F64461723D3DF5Dull,
    0x312F949BDEC3EC02ull, 0x091D5D07B5B33DCFull, 0x091D3D07B5B3076Full, 0xC1F0EAF2390BC10Bull, 0xAA226D1A31A932A9ull,
    0x3D20A6B47FFF4AFBull};
constexpr std::uint64_t back_labels[] = {0x2CEB11BE2290BB1Bull, 0xD2792907114A0EACull, 0x5EE26933A140671Aull,
                                         0x8F411426731B6D29ull, 0xF42B08406F609462ull, 0x09205907B5B56CDAull,
                                         0xC16E00A7A8B2FDE2ull};
// Accept, or back on a layer that also shows a confirm label.
constexpr std::uint64_t cancel_labels[] = {0x45156213B0FB2396ull, 0x0D5C7B93414486AAull};
constexpr std::uint64_t scroll_up_labels[] = {0xA0D6EE65123CA6C3ull, 0x2BD0DC08D3899CE9ull, 0x9EEBB312B2222CAEull};
constexpr std::uint64_t scroll_down_labels[] = {0xC85F268128AB34F0ull, 0x9C9D082D3EE88A7Eull, 0x916B6F9D7CBB600Aull};
// These three hashes also stand in accept_labels, so a confirm label still gets the accept glyph
// itself.
constexpr std::uint64_t confirm_labels[] = {0xAA226D1A31A932A9ull, 0xD902BCB98A5F09B7ull, 0x14BEC4678C4E60CCull};

template <std::size_t N>
bool listed(std::uint64_t hash, const std::uint64_t (&list)[N]) {
    return std::find(std::begin(list), std::end(list), hash) != std::end(list);
}

// The widescreen anchor table of the game's menu records: (offset, mode).
struct AnchorField {
    std::uint32_t offset;
    std::uint32_t mode;
};
// Modes 1 and 3 anchor a glyph to the left, 2 and 4 to the right; glyph_anchor takes the first
// entry whose word names the icon.
constexpr AnchorField anchor_fields[] = {{0x404, 2}, {0x408, 2}, {0x40C, 2}, {0x478, 1}, {0x47C, 1},
                                         {0x480, 1}, {0x484, 1}, {0x488, 1}, {0x418, 4}, {0x41C, 4},
                                         {0x420, 4}, {0x424, 4}, {0x428, 4}, {0x490, 3}};
// The menu records A(k) (the player table's words) and the tables B(k) they
// name at +0x6C (the body table's words), and the bytes the anchor reads of
// each; an icon node is anchored by its first 0x2C bytes.
constexpr std::uint32_t menu_record_table = 0x6C;
constexpr std::uint32_t menu_record_size = menu_record_table + 4;
// 0x490 is the highest offset in anchor_fields, so the size must grow if a field beyond it is
// added.
constexpr std::uint32_t menu_table_size = 0x490 + 4;
constexpr std::uint32_t node_reach = 0x2C;

// The traces of the recognition: JORVO_LEVEL_TRACE set, whatever its value.
bool recognition_trace() {
    // The environment is read once, at the first call; a later change to the variable has no
    // effect.
    static const bool on = std::getenv("JORVO_LEVEL_TRACE") != nullptr;
    return on;
}

bool overlay_full_reported = false; // for the process

// Strips bytes up to 0x20 from both ends. The cast keeps bytes from 0x80 up from turning negative
// and being stripped too. The result is a view into the argument and must not outlive it; a text
// of blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) {
        begin++;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) {
        end--;
    }
    return text.substr(begin, end - begin);
}

// The node's text, at most 511 bytes before its NUL; false for a text
// without a NUL within 512 bytes or one that runs out of the window.
bool read_text(const std::uint8_t* rdram, std::uint32_t at, std::string& out) {
    out.clear();
    for (std::uint32_t i = 0; i < slot_size; i++) {
        // Checked for each byte, because a text may start inside the window and run past its end.
        if (!in_window(at + i, 1)) {
            return false;
        }
        const char byte = static_cast<char>(tolvak::read_u8(rdram, at + i));
        if (byte == '\0') {
            return true;
        }
        out += byte;
    }
    return false;
}

// Adds two floats of the root and truncates towards zero, so 10.75 gives 10 and -10.75 gives -10.
// A NaN, an infinity or a sum beyond 4096 either way gives 0, and the test comes before the cast
// because converting an out-of-range float is undefined.
std::int32_t root_offset(const std::uint8_t* rdram, std::uint32_t root, std::uint32_t a, std::uint32_t b) {
    const float sum = tolvak::read_f32(rdram, root + a) + tolvak::read_f32(rdram, root + b);
    if (!std::isfinite(sum) || sum < -offset_limit || sum > offset_limit) {
        return 0;
    }
    return static_cast<std::int32_t>(sum);
}

const char* trace_name(PromptInput input) {
    switch (input) {
    case PromptInput::accept: return "accept";
    case PromptInput::back: return "back";
    case PromptInput::scroll_up: return "scroll_up";
    case PromptInput::scroll_down: return "scroll_down";
    }
    return "";
}

// Takes the first binding of the input. Back is looked up as BACK_MENU for a controller and as B
// otherwise. A result of type 0 makes glyph leave the native icon alone.
Binding binding_of(const BindingSnapshot& snapshot, PromptInput input) {
    GameInput game = GameInput::ACCEPT_MENU;
    switch (input) {
    case PromptInput::accept: game = GameInput::ACCEPT_MENU; break;
    case PromptInput::back: game = snapshot.controller ? GameInput::BACK_MENU : GameInput::B; break;
    case PromptInput::scroll_up: game = GameInput::SCROLL_UP; break;
    case PromptInput::scroll_down: game = GameInput::SCROLL_DOWN; break;
    }
    return snapshot.bindings[static_cast<std::size_t>(game)][0];
}

// Gathered for a whole layer before any glyph is chosen, because a cancel label may come earlier
// in the list than the confirm label that changes its meaning.
struct LayerFlags {
    bool confirm = false;
    bool cancel = false;
    bool yes = false;
    bool no = false;
};

// Made for a single run: count, used and the layer flags start empty and are not reset. The
// context is held by reference and must outlive the walk.
class Walk {
public:
    Walk(std::uint8_t* rdram, const RecognitionContext& context) : rdram(rdram), context(context) {}

    void run(std::uint32_t root, std::uint32_t layer) {
        PromptState& s = state();
        // With a frame open, the walk continues the record under construction, so traversals of
        // several layers add up; otherwise it starts empty.
        overlay = overlay_frame_open() ? building_overlay() : PromptOverlay{};
        snapshot_list(root);
        first_pass();
        const int modal = modal_layer();
        // The test for modal >= 0 comes before the shift, which would be undefined for -1. Each
        // layer has its own bit, so it is reported once.
        if (modal >= 0 && recognition_trace() && (s.reported_modal_layers & (1ull << modal)) == 0) {
            s.reported_modal_layers |= 1ull << modal;
            std::fprintf(stderr, "JORVO_INPUT_PROMPT_MODAL owner_layer=%d underlying_actions=suppressed\n", modal);
        }
        second_pass(layer, modal);
        building_overlay() = overlay;
    }

private:
    void snapshot_list(std::uint32_t root) {
        // A root outside the window leaves count at 0, and both passes then do nothing.
        if (!in_window(root, root_bytes)) {
            return;
        }
        x_offset = root_offset(rdram, root, root_left, root_x_offset);
        y_offset = root_offset(rdram, root, root_top, root_y_offset);
        std::uint32_t at = tolvak::read_u32(rdram, root + root_first);
        // The copy ends at the first address outside the window or after 256 nodes, which also
        // ends a list that loops through several nodes.
        while (count < nodes.size() && in_window(at, node_bytes)) {
            nodes[count++] = PromptNode{at,
                                        tolvak::read_u32(rdram, at + node_text),
                                        static_cast<std::int16_t>(tolvak::read_u16(rdram, at + node_x)),
                                        static_cast<std::int16_t>(tolvak::read_u16(rdram, at + node_y)),
                                        tolvak::read_u16(rdram, at + node_flags),
                                        static_cast<std::uint8_t>((tolvak::read_u32(rdram, at + node_layer) >> 2) & 63),
                                        tolvak::read_u8(rdram, at + node_alpha)};
            const std::uint32_t next = tolvak::read_u32(rdram, at + node_next);
            if (next == at) {
                break;
            }
            at = next;
        }
    }

    // False for a node without text, one that is fully transparent, or one whose text can't be
    // read. After false the string may hold an earlier or partial text and must not be used.
    bool drawn_text(const PromptNode& node, std::string& text) const {
        return node.text != 0 && node.alpha != 0 && in_window(node.text, 1) && read_text(rdram, node.text, text);
    }

    // Covers all layers, not just the requested one, because a dialog on another layer also
    // decides what the second pass may touch.
    void first_pass() {
        std::string text;
        for (std::size_t i = 0; i < count; i++) {
            if (!drawn_text(nodes[i], text)) {
                continue;
            }
            LayerFlags& flags = layers[nodes[i].layer];
            const std::string_view label = trimmed(text);
            flags.yes = flags.yes || label == "Yes";
            flags.no = flags.no || label == "No";
            if (!label.empty()) {
                const std::uint64_t hash = label_hash(label);
                flags.confirm = flags.confirm || listed(hash, confirm_labels);
                flags.cancel = flags.cancel || listed(hash, cancel_labels);
            }
        }
    }

    // A layer is modal when it shows both Yes and No. If several do, the lowest number wins.
    int modal_layer() const {
        for (int l = 0; l < 64; l++) {
            if (layers[l].yes && layers[l].no) {
                return l;
            }
        }
        return -1;
    }

    // The nearest unused icon beside the label on its layer, or -1.
    int find_icon(std::size_t label) const {
        const PromptNode& at = nodes[label];
        int best = -1;
        int best_distance = 0;
        for (std::size_t i = 0; i < count; i++) {
            const PromptNode& icon = nodes[i];
            // Icons already blanked in this walk are skipped, so a later label can't claim one
            // again.
            if (i == label || used[i] || icon.alpha == 0 || icon.text != 0 || (icon.flags & icon_flag) == 0 ||
                (icon.flags & not_an_icon_flag) != 0 || icon.layer != at.layer) {
                continue;
            }
            const int dx = std::abs(int{icon.x} - int{at.x});
            const int dy = std::abs(int{icon.y} - int{at.y});
            if (dx > icon_reach_x || dy > icon_reach_y) {
                continue;
            }
            // Distance is across plus down: an icon at (8, 3) scores 11 and beats one at (10, 2)
            // with 12. On a tie the earlier node in the list stays.
            if (best < 0 || dx + dy < best_distance) {
                best = static_cast<int>(i);
                best_distance = dx + dy;
            }
        }
        return best;
    }

    // Gives the node the pool's address with length 0 and marks it as used. The pool must exist,
    // so callers check ensure_pool first.
    void blank(std::size_t icon) {
        replace_node_text(rdram, nodes[icon].node, state().pool, 0, nodes[icon].x);
        used[icon] = true;
    }

    void trace_replacement(std::string_view label, PromptInput input, std::size_t label_node, std::size_t icon,
                           int modal) {
        if (!recognition_trace() || !(trimmed_equals(label, "Yes") || trimmed_equals(label, "No"))) {
            return;
        }
        PromptState& s = state();
        // Label node in the upper half, icon node in the lower: 0x80200010 and 0x80200040 make
        // 0x8020001080200040.
        const std::uint64_t pair = (std::uint64_t{nodes[label_node].node} << 32) | nodes[icon].node;
        const auto known = s.traced_pairs.begin() + static_cast<std::ptrdiff_t>(s.traced_pair_count);
        // A pair is traced once, and when the array is full no further pairs are traced.
        if (std::find(s.traced_pairs.begin(), known, pair) != known || s.traced_pair_count >= s.traced_pairs.size()) {
            return;
        }
        s.traced_pairs[s.traced_pair_count++] = pair;
        const std::string_view shown = trimmed(label);
        std::fprintf(stderr,
                     "JORVO_INPUT_PROMPT_REPLACED label=%.*s input=%s label_layer=%u icon=0x%08X icon_flags=0x%04X "
                     "native_icon=hidden modal_layer=%d\n",
                     static_cast<int>(shown.size()), shown.data(), trace_name(input), unsigned{nodes[label_node].layer},
                     nodes[icon].node, unsigned{nodes[icon].flags}, modal);
    }

    // The glyph of the label's input over its icon; the icon blanked once
    // the overlay has drawn a glyph of that binding.
    void glyph(std::size_t label, const std::string& text, std::uint64_t hash, int modal) {
        const LayerFlags& flags = layers[nodes[label].layer];
        // Stands for accept labels too: second_pass calls this only for a listed hash, and the
        // accept list has no branch of its own.
        PromptInput input = PromptInput::accept;
        if (listed(hash, back_labels)) {
            input = PromptInput::back;
        } else if (listed(hash, cancel_labels)) {
            input = flags.confirm && flags.cancel ? PromptInput::back : PromptInput::accept;
        } else if (listed(hash, scroll_up_labels)) {
            input = PromptInput::scroll_up;
        } else if (listed(hash, scroll_down_labels)) {
            input = PromptInput::scroll_down;
        }
        const int found = find_icon(label);
        // The pool is asked for only after an icon is found, so a label without one has no effect
        // on guest memory here.
        if (found < 0 || !ensure_pool(rdram)) {
            return;
        }
        const auto icon = static_cast<std::size_t>(found);
        const Binding binding = binding_of(state().snapshot, input);
        if (binding.type == 0) {
            return;
        }
        // The root's offset is added before the anchor is chosen, as the fallback in glyph_anchor
        // judges the position on the screen.
        const std::int32_t x = nodes[icon].x + x_offset;
        // The glyph takes the icon's place, not the label's, and the lower of the two alphas: 200
        // and 90 give 90, so it fades with whichever is fainter.
        const OverlayPrompt prompt{nodes[icon].node,
                                   binding.type,
                                   binding.id,
                                   x,
                                   nodes[icon].y + y_offset,
                                   glyph_anchor(rdram, nodes[icon].node, x, context.widescreen),
                                   std::min(nodes[label].alpha, nodes[icon].alpha)};
        const auto slots = overlay.prompts.begin() + static_cast<std::ptrdiff_t>(overlay.count);
        // An icon already in the record, as from an earlier traversal of the same frame, has its
        // entry overwritten. A node thus holds one slot at most.
        const auto same =
            std::find_if(overlay.prompts.begin(), slots, [&](const OverlayPrompt& p) { return p.node == prompt.node; });
        if (same != slots) {
            *same = prompt;
        } else if (overlay.count < overlay.prompts.size()) {
            overlay.prompts[overlay.count++] = prompt;
        } else {
            // Returning here keeps the native icon, since no glyph will be drawn for it.
            if (!overlay_full_reported) {
                std::fprintf(stderr, "Input prompts: host overlay is full; keeping additional native UI nodes\n");
                overlay_full_reported = true;
            }
            return;
        }
        // The match is by binding, not by node: once a glyph of this binding has been drawn, icons
        // at other nodes that use it can be blanked without another wait.
        const PromptOverlay& drawn = frame_acknowledged_overlay();
        const auto drawn_end = drawn.prompts.begin() +
                               static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(drawn.count, drawn.prompts.size()));
        const bool acknowledged = std::any_of(drawn.prompts.begin(), drawn_end, [&](const OverlayPrompt& p) {
            return p.input_type == binding.type && p.input_id == binding.id;
        });
        if (acknowledged) {
            blank(icon);
            trace_replacement(text, input, label, icon, modal);
        }
    }

    // A label naming an N64 control points at its rewritten copy, and the
    // icon beside it is blanked.
    void text_path(std::size_t label, const std::string& text) {
        // A caller may supply its own names; an empty list falls back to the ROM's metadata.
        const std::span<const std::string> names = context.control_names.empty()
                                                       ? std::span<const std::string>(rom::metadata()->prompts)
                                                       : context.control_names;
        bool names_control = false;
        // The second bound covers a name table shorter than 65 entries, where the range is cut off
        // or not entered.
        for (std::size_t i = first_control_name; i <= last_control_name && i < names.size(); i++) {
            if (names[i].empty() || text.find(names[i]) != std::string::npos) {
                names_control = true;
                break;
            }
        }
        if (!names_control) {
            return;
        }
        const CachedAddress copy = cached_text(rdram, nodes[label].text, text);
        // The address of the original text coming back means there is no copy to show, so the
        // label and its icon stay as they are.
        if (copy.address == nodes[label].text) {
            return;
        }
        const int icon = find_icon(label);
        // This blanking waits for no acknowledgement, because the rewritten text replaces the icon
        // and the overlay plays no part. The label is changed even when no icon is found.
        if (icon >= 0 && ensure_pool(rdram)) {
            blank(static_cast<std::size_t>(icon));
        }
        replace_node_text(rdram, nodes[label].node, copy.address, copy.length, nodes[label].x);
    }

    void second_pass(std::uint32_t layer, int modal) {
        std::string text;
        for (std::size_t i = 0; i < count; i++) {
            if (nodes[i].layer != layer || !drawn_text(nodes[i], text)) {
                continue;
            }
            // With a Yes/No dialog on another layer, neither glyphs nor rewritten texts are
            // applied to this one.
            if (modal >= 0 && static_cast<std::uint32_t>(modal) != layer) {
                continue;
            }
            const std::string_view label = trimmed(text);
            const std::uint64_t hash = label.empty() ? 0 : label_hash(label);
            if (!label.empty() &&
                (listed(hash, accept_labels) || listed(hash, back_labels) || listed(hash, cancel_labels) ||
                 listed(hash, scroll_up_labels) || listed(hash, scroll_down_labels))) {
                glyph(i, text, hash, modal);
            }
            // Runs after glyph for listed labels as well, so one text can have both its icon
            // covered and its control name rewritten.
            text_path(i, text);
        }
    }

    std::uint8_t* rdram;
    const RecognitionContext& context;
    std::array<PromptNode, 256> nodes{};
    // Runs parallel to nodes: the same index means the same icon.
    std::array<bool, 256> used{};
    std::size_t count = 0;
    std::array<LayerFlags, 64> layers{};
    PromptOverlay overlay;
    std::int32_t x_offset = 0;
    std::int32_t y_offset = 0;
};

} // namespace

// This is 64-bit FNV-1a; the multiplication wraps modulo 2^64 by design. The cast matters for
// bytes from 0x80 up, which as negative chars would flip the upper bits and miss the stored
// hashes. Changing anything here invalidates all the lists above.
std::uint64_t label_hash(std::string_view text) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char byte : text) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Returns 0 for no anchor, 1 for left and 2 for right, the values lay_out turns into a shift. The
// game's own tables are asked first, and the position decides only when none of them names the
// icon.
std::uint8_t glyph_anchor(std::uint8_t* rdram, std::uint32_t icon, std::int32_t x, bool widescreen) {
    if (!widescreen) {
        return 0;
    }
    // Records in either segment are read at their RDRAM address; a table
    // word names the icon when both reach the same node.
    if (const std::optional<std::uint32_t> node = tolvak::rdram_address(icon, node_reach, 4)) {
        for (std::uint32_t k = 0; k < 4; k++) {
            const std::uint32_t a = tolvak::read_u32(rdram, address::players + 4 * k);
            const std::uint32_t b = tolvak::read_u32(rdram, address::bodies + 4 * k);
            const std::optional<GuestRecord> record = GuestRecord::at(rdram, a, menu_record_size);
            const std::optional<GuestRecord> table = GuestRecord::at(rdram, b, menu_table_size);
            // Both addresses must be readable, and the record must name the very table found under
            // the same k; otherwise the pair is passed over.
            if (!record || !table || record->u32(menu_record_table) != b) {
                continue;
            }
            for (const AnchorField& field : anchor_fields) {
                // The node has a value here, so a table word without a valid RDRAM address yields
                // an empty optional and can't match.
                if (tolvak::rdram_address(table->u32(field.offset), node_reach, 4) == node) {
                    return field.mode == 1 || field.mode == 3 ? 1 : 2;
                }
            }
        }
    }
    // On the 320-unit screen, x up to 80 is left, 81 to 239 stays with the picture, and 240
    // onwards is right.
    return x <= 80 ? 1 : x > 239 ? 2 : 0;
}

// The order matters: restoring first puts the game's own texts back, so the walk hashes those and
// not last time's copies. The labels are refreshed before the walk reads the bindings.
void prepare_prompts(std::uint8_t* rdram, std::uint32_t root, std::uint32_t layer, const RecognitionContext& context) {
    ensure_prompt_state(rdram);
    restore_prompts(rdram);
    update_labels(state());
    // Layers are six bits wide in the nodes, so the argument is cut the same way: 65 is treated as
    // 1.
    Walk(rdram, context).run(root, layer & 63);
}

void prepare_prompts(std::uint8_t* rdram, const tolvak_context* ctx) {
    // The empty name list makes text_path use the control names of the ROM's metadata.
    const RecognitionContext context{jorvo_ui_widescreen_alignment_enabled() != 0, {}};
    // The root address comes from r4 and the layer from r6, the first and third argument registers
    // of the MIPS calling convention.
    prepare_prompts(rdram, static_cast<std::uint32_t>(ctx->r4), static_cast<std::uint32_t>(ctx->r6) & 63, context);
}

} // namespace jorvo::input_prompts

namespace ip = jorvo::input_prompts;

extern "C" void jorvo_prepare_input_prompts(std::uint8_t* rdram, tolvak_context* ctx) {
    try {
        // No exception may pass through this C entry point into its caller, hence the catch-all
        // below.
        ip::prepare_prompts(rdram, ctx);
    } catch (...) {
        // The walk may have stopped halfway, with some nodes already edited, so the edits are
        // undone before anything is reported.
        ip::restore_prompts(rdram);
        ip::PromptState& s = ip::state();
        // The flag limits the message to one; it does not stop later calls from running the
        // recognition.
        if (!s.error_reported) {
            s.error_reported = true;
            try {
                // Rethrows the exception still being handled, so that its type can be told apart
                // and what() printed; the inner handlers keep it from escaping.
                throw;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Input prompts disabled after an unexpected error: %s\n", error.what());
            } catch (...) {
                std::fprintf(stderr, "Input prompts disabled after an unknown error\n");
            }
        }
    }
}
