// The recognition of the game's prompts in a UI traversal on a fixture
// RDRAM with the real guest heap and a ROM image whose control names are
// known: which labels get a glyph of which binding over which icon, when
// the icon is blanked, the modal Yes/No layer, the anchors and offsets of
// the glyphs, bounded node lists, and the labels naming N64 controls.
#include <gtest/gtest.h>

#include <SDL.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "jorvo/game_records/rom_metadata.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "prompt_state.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/profiles.hpp"

namespace jorvo::input_prompts {
namespace {

using tolvakinput::GameInput;

// The traces are on for the whole process (read once, on first need).
const bool traced = [] { return ::setenv("JORVO_LEVEL_TRACE", "", 1) == 0; }();

// The heap begins 16 MB into guest memory, past the first 8 MB that SetUp clears, so the pool
// taken from it never overlaps the nodes, texts and root laid below.
constexpr std::uint32_t HeapStart = 0x81000000u;
constexpr std::uint32_t Root = 0x80360000u;
// The largest list here, 300 nodes of 0x40 bytes, ends at 0x80304B00, short of the texts; its 300
// text cells of 0x100 end at 0x80322C00, short of the menu records at 0x80340000. A larger list or
// a wider stride has to keep these areas apart.
constexpr std::uint32_t Nodes = 0x80300000u;
constexpr std::uint32_t NodeStride = 0x40u;
constexpr std::uint32_t Texts = 0x80310000u;
constexpr std::uint32_t TextStride = 0x100u;

// The ROM's texts that name N64 controls (prompt texts 52 to 64) at their
// offsets; the rest of the prompt area is filler.
struct ControlName {
    std::uint32_t offset;
    const char* text;
};
// Each offset lies inside the filler range that initialize_rom writes, from 0x1498F80 up to
// 0x14BFA80. A name placed outside it would be surrounded by zeros instead of dots.
constexpr ControlName ControlNames[] = {
    {0x1498F8E, "A Press"},  {0x1499926, "C-Up"},         {0x149C164, "C-Down"},        {0x1499956, "C-Left"},
    {0x149C0BB, "C-Right"},  {0x14998C6, "Control Stck"}, {0x149BFFD, "Z Trigger Btn"}, {0x14A5246, "Start"},
    {0x14A9BC4, "L Butto"},  {0x14A9BE7, "R Butto"},      {0x14AD40E, "Control P"},     {0x14BC169, "D-Pads"},
    {0x14BCC77, "B Button"},
};

// The static lambda builds the 32 MB image once per process, however often SetUp runs; later calls
// only check the stored result.
void initialize_rom() {
    static const bool done = [] {
        std::vector<std::uint8_t> image(0x2000000, 0);
        // The float is stored big-endian as the console reads it: 1000.0f has the bits 0x447A0000,
        // so the loop writes 44, 7A, 00, 00 from 0xC889C on.
        const std::uint32_t range = std::bit_cast<std::uint32_t>(1000.0f);
        for (int i = 0; i < 4; i++) {
            image[0xC889C + i] = static_cast<std::uint8_t>(range >> (24 - 8 * i));
        }
        // The filler goes in before the names, since filling afterwards would overwrite them. The
        // names are copied without a NUL, so a dot follows each one.
        std::fill(image.begin() + 0x1498F80, image.begin() + 0x14BFA80, std::uint8_t{'.'});
        for (const ControlName& name : ControlNames) {
            std::memcpy(image.data() + name.offset, name.text, std::strlen(name.text));
        }
        rom::initialize(image);
        return true;
    }();
    ASSERT_TRUE(done);
}

// One node of the fixture list: a text (none for an icon), position,
// flags, draw layer and alpha.
struct N {
    // An empty optional and an empty string differ: lay() writes a content pointer of 0 for the
    // first, and a pointer to a lone NUL for the second.
    std::optional<std::string> text;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t flags = 0;
    std::uint8_t layer = 0;
    std::uint8_t alpha = 0xFF;
};
N label(const std::string& text, std::int16_t x, std::int16_t y, std::uint8_t layer = 0) {
    return N{text, x, y, 0, layer, 0xFF};
}
// The parameters take the layer before the flags, the reverse of the struct's own order, because
// most cases change only the layer. A case that needs other flags must therefore spell out the
// layer too, as icon(110, 50, 0, 0x42) does.
N icon(std::int16_t x, std::int16_t y, std::uint8_t layer = 0, std::uint16_t flags = 0x40) {
    return N{std::nullopt, x, y, flags, layer, 0xFF};
}
constexpr std::uint32_t node_at(std::size_t i) { return Nodes + NodeStride * static_cast<std::uint32_t>(i); }

// Reads the live binding in slot 0 of the single-player keyboard profile, so expectations follow
// the profile instead of repeating key codes. Call it after SetUp, which resets those bindings.
Binding bound(GameInput input) {
    const tolvakinput::InputField field =
        tolvakinput::profiles::get_input_binding(tolvakinput::profiles::get_sp_keyboard_profile_index(), input, 0);
    return Binding{field.input_type, field.input_id};
}

// The prompt state, the profiles and the guest memory outlive a single test, so SetUp has to bring
// all of them back to a known start. Tests that loop over cases call SetUp again themselves, so
// that an acknowledged glyph or a cached text of one case can't decide the next.
class PromptRecognition : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(traced);
        initialize_rom();
        // Guest memory is reserved once and shared by every run of SetUp, which is why its
        // contents have to be cleared by hand below.
        static tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
        rdram = memory.rdram();
        ASSERT_NE(rdram, nullptr);
        std::memset(rdram, 0, 0x800000);
        // The heap must be ready before jorvo_reset_input_prompts, which allocates the text pool
        // from it. Starting it anew also drops the pool of the previous run.
        tolvak::init_heap(rdram, HeapStart);
        tolvakinput::profiles::initialize_input_bindings();
        tolvakinput::profiles::reset_profile_bindings(tolvakinput::profiles::get_sp_keyboard_profile_index(),
                                                      tolvakinput::InputDevice::Keyboard);
        // The scroll actions have no default keys.
        const int profile = tolvakinput::profiles::get_sp_keyboard_profile_index();
        tolvakinput::profiles::set_input_binding(profile, GameInput::SCROLL_UP, 0,
                                                 tolvakinput::InputField::keyboard(SDL_SCANCODE_PAGEUP));
        tolvakinput::profiles::set_input_binding(profile, GameInput::SCROLL_DOWN, 0,
                                                 tolvakinput::InputField::keyboard(SDL_SCANCODE_PAGEDOWN));
        // The expected glyphs come from the keyboard profile, so the last input activity has to be
        // something other than a controller.
        tolvakinput::note_non_controller_activity();
        // Messages from the reset and the label update are swallowed here, because several tests
        // compare the whole of stderr. GoogleTest allows one stderr capture at a time, so a test
        // must end its own capture before it calls SetUp again.
        testing::internal::CaptureStderr();
        jorvo_reset_input_prompts(rdram, &ctx);
        update_labels(state());
        testing::internal::GetCapturedStderr();
        root(0.0f, 0.0f);
    }

    // Writes the list root: the first node at +0x04 and the offsets, as float bits, at +0x60 and
    // +0x64. SetUp calls this with zero offsets, so a test that wants others must call it after
    // SetUp.
    void root(float x_offset, float y_offset) {
        tolvak::write_u32(rdram, Root + 0x04, node_at(0));
        tolvak::write_u32(rdram, Root + 0x50, std::bit_cast<std::uint32_t>(0.0f));
        tolvak::write_u32(rdram, Root + 0x58, std::bit_cast<std::uint32_t>(0.0f));
        tolvak::write_u32(rdram, Root + 0x60, std::bit_cast<std::uint32_t>(x_offset));
        tolvak::write_u32(rdram, Root + 0x64, std::bit_cast<std::uint32_t>(y_offset));
    }

    // Lays the nodes as one list from the root, the last one ending it.
    void lay(const std::vector<N>& nodes) {
        for (std::size_t i = 0; i < nodes.size(); i++) {
            const std::uint32_t at = node_at(i);
            // The whole node is zeroed first, so that no field of a list laid earlier at the same
            // address survives in this one.
            for (std::uint32_t k = 0; k < NodeStride; k += 4) {
                tolvak::write_u32(rdram, at + k, 0);
            }
            // The last node gets a next pointer of 0. Tests that need a loop or a self-link
            // overwrite this word after lay().
            tolvak::write_u32(rdram, at + 0x04, i + 1 < nodes.size() ? node_at(i + 1) : 0);
            tolvak::write_u8(rdram, at + 0x13, nodes[i].alpha);
            std::uint32_t content = 0;
            if (nodes[i].text) {
                content = Texts + TextStride * static_cast<std::uint32_t>(i);
                write_text(content, *nodes[i].text);
            }
            tolvak::write_u32(rdram, at + 0x18, content);
            // The length leaves out the NUL and is 0 for an icon; the walk's edits change it
            // together with the pointer at +0x18.
            tolvak::write_u16(rdram, at + 0x1C, static_cast<std::uint16_t>(nodes[i].text ? nodes[i].text->size() : 0));
            tolvak::write_u16(rdram, at + 0x1E, nodes[i].flags);
            tolvak::write_u16(rdram, at + 0x20, static_cast<std::uint16_t>(nodes[i].x));
            tolvak::write_u16(rdram, at + 0x22, static_cast<std::uint16_t>(nodes[i].y));
            // The layer sits two bits up in its word: layer 2 is stored as 8 and layer 5 as 20.
            tolvak::write_u32(rdram, at + 0x28, std::uint32_t{nodes[i].layer} << 2);
        }
    }
    void write_text(std::uint32_t at, const std::string& bytes) {
        // The loop runs one step past the last character to write the terminating NUL, so a text
        // may take at most 255 bytes of its 0x100 cell.
        for (std::size_t i = 0; i <= bytes.size(); i++) {
            tolvak::write_u8(rdram, at + static_cast<std::uint32_t>(i),
                             i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0);
        }
    }
    std::string guest_string(std::uint32_t at) const { return tolvak::read_guest_string(rdram, at); }
    std::uint32_t content(std::size_t i) const { return tolvak::read_u32(rdram, node_at(i) + 0x18); }
    // A blanked icon points at the start of the pool, which holds an empty string. The test for a
    // pool comes first because an untouched icon has content 0 and would otherwise count as
    // blanked whenever there is no pool.
    bool blanked(std::size_t i) const { return state().pool != 0 && content(i) == state().pool; }

    // One game frame with one traversal of `layer`; the restore hook ends
    // the traversal after `during` looked at the edited nodes.
    PromptOverlay frame(
        std::uint32_t layer, bool widescreen = false, const std::function<void()>& during = [] {}) {
        // The order is fixed: begin opens the overlay frame, prepare edits the nodes, restore
        // takes the edits back, and finish publishes the glyphs. The edits exist only between
        // prepare and restore, so a check on them belongs in `during`; the returned overlay is the
        // one just published.
        jorvo_begin_input_prompt_frame(rdram, &ctx);
        prepare_prompts(rdram, Root, layer, RecognitionContext{widescreen, {}});
        during();
        jorvo_restore_input_prompts(rdram, &ctx);
        jorvo_finish_input_prompt_frame(rdram, &ctx);
        return published_overlay();
    }
    // A frame the overlay has drawn and acknowledged, then the frame after
    // it with the nodes the traversal saw: which were blanked.
    std::vector<std::size_t> blanked_after_acknowledgement(std::uint32_t layer, std::size_t nodes) {
        // Blanking needs an earlier frame whose glyphs were acknowledged, so this runs two frames
        // and looks at the nodes in the second. The indices are collected inside the callback, as
        // the restore hook has undone everything by the time frame() returns.
        acknowledge_overlay(frame(layer));
        std::vector<std::size_t> out;
        frame(layer, false, [&] {
            for (std::size_t i = 0; i < nodes; i++) {
                if (blanked(i)) {
                    out.push_back(i);
                }
            }
        });
        return out;
    }

    std::uint8_t* rdram = nullptr;
    tolvak_context ctx{};
};

struct Glyph {
    // An index into the case's node list; node_at() turns it into the guest address the overlay
    // reports.
    std::size_t icon;
    GameInput input;
};

TEST_F(PromptRecognition, LabelsFindTheirIconsAndTheirActions) {
    struct Case {
        const char* name;
        std::vector<N> nodes;
        std::vector<Glyph> glyphs; // in the overlay's order
        std::vector<std::size_t> blanked;
    };
    // Both distance limits are inclusive: from (100, 50) an icon at (164, 44) is 64 across and 6
    // up and matches, while x 165 or y 43 does not. The nearest icon has the smallest sum: (90,
    // 53) scores 10 + 3 = 13 and (104, 50) scores 4, so the second wins. The blanked list can be
    // longer than the glyph list: with OK and Continue at one spot, a single glyph is published
    // but both icons are hidden.
    const std::vector<Case> cases = {
        {"an accept label and its icon 64 across and 6 up",
         {label("Select", 100, 50), icon(164, 44)},
         {{1, GameInput::ACCEPT_MENU}},
         {1}},
        {"65 across is too far", {label("Select", 100, 50), icon(165, 50)}, {}, {}},
        {"7 up is too far", {label("Select", 100, 50), icon(100, 43)}, {}, {}},
        {"the keyboard's back is B's binding", {label("Back", 100, 50), icon(80, 50)}, {{1, GameInput::B}}, {1}},
        {"scrolling",
         {label("Scroll Up", 10, 10), icon(30, 10), label("Scroll Down", 10, 30), icon(30, 30)},
         {{1, GameInput::SCROLL_UP}, {3, GameInput::SCROLL_DOWN}},
         {1, 3}},
        {"a cancel label alone accepts", {label("Quit", 100, 50), icon(120, 50)}, {{1, GameInput::ACCEPT_MENU}}, {1}},
        {"a cancel label beside a confirm label goes back",
         {label("Quit", 100, 50), icon(120, 50), label("Restart", 100, 80), icon(120, 80)},
         {{1, GameInput::B}, {3, GameInput::ACCEPT_MENU}},
         {1, 3}},
        {"trimmed labels count", {label(" \tSelect\n", 100, 50), icon(120, 50)}, {{1, GameInput::ACCEPT_MENU}}, {1}},
        {"a lower-case label is no label", {label("select", 100, 50), icon(120, 50)}, {}, {}},
        {"of two icons at one distance the first",
         {label("OK", 100, 50), icon(90, 50), icon(110, 50)},
         {{1, GameInput::ACCEPT_MENU}},
         {1}},
        {"the nearer icon by dx + dy",
         {label("OK", 100, 50), icon(90, 53), icon(104, 50)},
         {{2, GameInput::ACCEPT_MENU}},
         {2}},
        {"a used icon is not taken twice",
         {label("OK", 100, 50), icon(110, 50), label("Continue", 100, 50), icon(140, 50)},
         {{1, GameInput::ACCEPT_MENU}},
         {1, 3}},
        {"no icon on another layer, none marked 0x02, none hidden, none with text",
         {label("OK", 100, 50), icon(110, 50, 1), icon(110, 50, 0, 0x42), N{std::nullopt, 110, 50, 0x40, 0, 0},
          N{std::string("x"), 110, 50, 0x40, 0, 0xFF}},
         {},
         {}},
        {"a hidden label is not read", {N{std::string("OK"), 100, 50, 0, 0, 0}, icon(110, 50)}, {}, {}},
        {"other layers' labels are left to their walks", {label("OK", 100, 50, 3), icon(110, 50, 3)}, {}, {}},
    };
    const Binding accept = bound(GameInput::ACCEPT_MENU);
    // An unbound accept action would let the comparisons below pass on empty bindings, so the type
    // must not be 0.
    ASSERT_NE(accept.type, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh state; without this, the acknowledgement of the case
        // before could blank an icon too early.
        SetUp();
        lay(c.nodes);
        const PromptOverlay first = frame(0);
        // The assertion ends the test on a wrong count, so the loop below never reads prompts
        // beyond those published.
        ASSERT_EQ(first.count, c.glyphs.size());
        for (std::size_t g = 0; g < c.glyphs.size(); g++) {
            // The expected position is the icon's own, not the label's, since the root offsets are
            // 0 here.
            const N& at = c.nodes[c.glyphs[g].icon];
            const Binding binding = bound(c.glyphs[g].input);
            EXPECT_EQ(first.prompts[g],
                      (OverlayPrompt{node_at(c.glyphs[g].icon), binding.type, binding.id, at.x, at.y, 0, 0xFF}))
                << g;
        }
        EXPECT_EQ(blanked_after_acknowledgement(0, c.nodes.size()), c.blanked);
        // After three frames each text node must point at its own text again and each icon must
        // hold 0, whether or not the case matched anything.
        for (std::size_t i = 0; i < c.nodes.size(); i++) {
            EXPECT_EQ(content(i), c.nodes[i].text ? Texts + TextStride * i : 0u) << "restored " << i;
        }
    }
}

TEST_F(PromptRecognition, AYesNoDialogKeepsEveryOtherLayerAsTheGameMadeIt) {
    // Layers 2 and 5 both hold a Yes and a No, and the lower one becomes the dialog. Node 8 names
    // a control, to show that text rewriting stops under the dialog as well as glyphs.
    const std::vector<N> nodes = {
        label("OK", 100, 50, 0),      icon(110, 50, 0),  label("Yes", 100, 100, 2), icon(120, 100, 2),
        label(" No\n", 200, 100, 2),  icon(220, 100, 2), label("Yes", 10, 10, 5),   label("No", 10, 20, 5),
        label("A Press", 10, 200, 0),
    };
    lay(nodes);
    // The capture spans all the frames up to the comparison, so the expected text also proves that
    // each trace line appears once although layer 2 is walked five times.
    testing::internal::CaptureStderr();
    EXPECT_EQ(frame(0).count, 0u) << "under the dialog";
    EXPECT_EQ(blanked_after_acknowledgement(0, nodes.size()), std::vector<std::size_t>{});
    frame(0, false, [&] { EXPECT_EQ(content(8), Texts + TextStride * 8) << "no rewritten text under the dialog"; });
    const PromptOverlay dialog = frame(2);
    ASSERT_EQ(dialog.count, 2u);
    EXPECT_EQ(dialog.prompts[0].node, node_at(3));
    EXPECT_EQ(dialog.prompts[1].node, node_at(5));
    EXPECT_EQ(dialog.prompts[1].input_type, bound(GameInput::B).type);
    EXPECT_EQ(blanked_after_acknowledgement(2, nodes.size()), (std::vector<std::size_t>{3, 5}));
    // The result is dropped on purpose: two more walks give the trace a chance to repeat itself,
    // which the comparison below would show.
    blanked_after_acknowledgement(2, nodes.size());
    EXPECT_EQ(frame(5).count, 0u) << "the higher dialog layer is not the modal one";
    // The icon addresses follow from the node indices: 3 * 0x40 = 0xC0 and 5 * 0x40 = 0x140 past
    // 0x80300000.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JORVO_INPUT_PROMPT_MODAL owner_layer=2 underlying_actions=suppressed\n"
              "JORVO_INPUT_PROMPT_REPLACED label=Yes input=accept label_layer=2 icon=0x803000C0 icon_flags=0x0040 "
              "native_icon=hidden modal_layer=2\n"
              "JORVO_INPUT_PROMPT_REPLACED label=No input=back label_layer=2 icon=0x80300140 icon_flags=0x0040 "
              "native_icon=hidden modal_layer=2\n");

    // A lower-case "yes" makes no dialog.
    SetUp();
    // Nodes 2 and 6 are the two Yes labels. With both in lower case neither layer is a dialog, so
    // the OK on layer 0 gets its single glyph again.
    std::vector<N> lower = nodes;
    lower[2] = label("yes", 100, 100, 2);
    lower[6] = label("yes", 10, 10, 5);
    lay(lower);
    EXPECT_EQ(frame(0).count, 1u);
}

TEST_F(PromptRecognition, TheIconIsBlankedOnceTheOverlayDrewTheBindingsGlyph) {
    lay({label("Select", 100, 50), icon(120, 50)});
    // The first frame publishes the glyph; the icon stays native until the
    // overlay acknowledged it.
    const PromptOverlay first = frame(0, false, [&] { EXPECT_FALSE(blanked(1)); });
    ASSERT_EQ(first.count, 1u);
    // Publishing alone is not enough: a second frame without an acknowledgement still shows the
    // game's icon, so the player is never left with neither picture.
    frame(0, false, [&] { EXPECT_FALSE(blanked(1)) << "not acknowledged yet"; });
    acknowledge_overlay(first);
    frame(0, false, [&] {
        EXPECT_TRUE(blanked(1));
        // Pointer and length change together: the blanked icon reads as an empty text of length 0.
        EXPECT_EQ(tolvak::read_u16(rdram, node_at(1) + 0x1C), 0u);
        EXPECT_EQ(guest_string(state().pool), "");
    });
    EXPECT_EQ(content(1), 0u) << "the restore hook brought the icon back";

    // A rebind: the next frame shows the new glyph, the icon native until
    // the overlay drew it.
    const int profile = tolvakinput::profiles::get_sp_keyboard_profile_index();
    tolvakinput::profiles::set_input_binding(profile, GameInput::ACCEPT_MENU, 0,
                                             tolvakinput::InputField::keyboard(SDL_SCANCODE_SPACE));
    testing::internal::CaptureStderr();
    // The acknowledgement on record is for the old key, so it doesn't hide the icon for the new
    // one. The capture around the frame keeps the messages of the rebind out of the test output.
    const PromptOverlay rebound = frame(0, false, [&] { EXPECT_FALSE(blanked(1)); });
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(rebound.count, 1u);
    EXPECT_EQ(rebound.prompts[0].input_id, SDL_SCANCODE_SPACE);
    acknowledge_overlay(rebound);
    frame(0, false, [&] { EXPECT_TRUE(blanked(1)); });

    // Unbound: no glyph, the icon native.
    lay({label("Scroll Up", 100, 50), icon(120, 50)});
    // Clearing the binding leaves the label recognised but without a picture to draw, so no glyph
    // may be published and the native icon has to stay.
    tolvakinput::profiles::clear_input_binding(profile, GameInput::SCROLL_UP);
    testing::internal::CaptureStderr();
    EXPECT_EQ(frame(0, false, [&] { EXPECT_FALSE(blanked(1)); }).count, 0u);
    testing::internal::GetCapturedStderr();
}

// A walk whose restore did not run: the next prepare first undoes its
// edits, so the log holds one walk's edits and one restore brings back
// every node as the game made it.
TEST_F(PromptRecognition, ASecondPrepareUndoesTheFirstWalksEditsFirst) {
    // The nodes give one edit of each kind: the icon of Select is blanked, and the text naming a
    // control is rewritten.
    const std::vector<N> nodes = {label("Select", 100, 50), icon(120, 50), label("Hold Z Trigger Btn", 100, 90)};
    lay(nodes);
    acknowledge_overlay(frame(0));
    // The node bytes are copied after frame() has restored them, so they are the game's own
    // values: three nodes, 192 bytes.
    const std::vector<std::uint8_t> game(rdram + tolvak::guest_offset(Nodes),
                                         rdram + tolvak::guest_offset(node_at(nodes.size())));
    // The hooks are called one by one because frame() would restore between the two walks, which
    // is just what must not happen here.
    jorvo_begin_input_prompt_frame(rdram, &ctx);
    for (int walk = 0; walk < 2; walk++) {
        prepare_prompts(rdram, Root, 0, RecognitionContext{});
        // The count stays at 2. If the second walk added to the first, it would be 4, and the
        // later entries would remember edited nodes as the originals.
        EXPECT_EQ(state().replacement_count, 2u) << "walk " << walk;
        EXPECT_TRUE(blanked(1)) << "walk " << walk;
        EXPECT_NE(content(2), Texts + 2 * TextStride) << "walk " << walk;
    }
    jorvo_restore_input_prompts(rdram, &ctx);
    jorvo_finish_input_prompt_frame(rdram, &ctx);
    EXPECT_EQ(std::vector<std::uint8_t>(rdram + tolvak::guest_offset(Nodes),
                                        rdram + tolvak::guest_offset(node_at(nodes.size()))),
              game);
}

TEST_F(PromptRecognition, GlyphsSitAtTheIconPlusTheRootsOffsetsWithTheirAlpha) {
    struct Case {
        const char* name;
        float x;
        float y;
        std::int32_t want_x;
        std::int32_t want_y;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The offset loses its fraction before it is added: 12.75 becomes 12 and gives 132, and -3.5
    // becomes -3 and gives 47, where truncating the sum 46.5 would give 46. An offset of 4096 in
    // either direction is still used; anything larger, NaN or infinite counts as 0.
    const Case cases[] = {
        {"offsets", 12.75f, -3.5f, 132, 47},  {"4096.0 exactly", 4096.0f, -4096.0f, 4216, -4046},
        {"4097", 4097.0f, -4097.0f, 120, 50}, {"NaN", std::nanf(""), std::nanf(""), 120, 50},
        {"infinite", inf, -inf, 120, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        root(c.x, c.y);
        // Label and icon have different alphas so that the result tells them apart: the glyph is
        // drawn with 0x80, not with the icon's 0xC0.
        lay({N{std::string("Select"), 100, 50, 0, 0, 0x80}, N{std::nullopt, 120, 50, 0x40, 0, 0xC0}});
        const PromptOverlay drawn = frame(0);
        ASSERT_EQ(drawn.count, 1u);
        EXPECT_EQ(drawn.prompts[0].x, c.want_x);
        EXPECT_EQ(drawn.prompts[0].y, c.want_y);
        EXPECT_EQ(drawn.prompts[0].alpha, 0x80);
    }
}

TEST_F(PromptRecognition, AnchorsComeFromTheMenuTablesElseFromTheScreenX) {
    // The address equals node_at(1), but no list is laid here: glyph_anchor is called directly
    // with an address and an x.
    constexpr std::uint32_t Icon = 0x80300040u;
    constexpr std::uint32_t RecordA = 0x80340000u;
    constexpr std::uint32_t TableB = 0x80350000u;
    struct Case {
        const char* name;
        bool widescreen;
        std::int32_t x;
        std::uint32_t field; // 0: the icon in no table
        std::uint32_t table_word;
        std::uint32_t icon;
        bool linked;
        std::uint8_t anchor;
    };
    // An anchor is 0 for centred, 1 for left and 2 for right. By x alone, 80 and below is left and
    // 240 and above is right. The table cases use x 160, which is centred, so a 1 or 2 there can
    // only come from the table.
    const Case cases[] = {
        {"widescreen off", false, 10, 0x404, Icon, Icon, true, 0},
        {"x 80 left", true, 80, 0, Icon, Icon, true, 1},
        {"x 81 centred", true, 81, 0, Icon, Icon, true, 0},
        {"x 239 centred", true, 239, 0, Icon, Icon, true, 0},
        {"x 240 right", true, 240, 0, Icon, Icon, true, 2},
        {"a right slot", true, 160, 0x40C, Icon, Icon, true, 2},
        {"a left slot", true, 160, 0x478, Icon, Icon, true, 1},
        {"a right corner", true, 160, 0x428, Icon, Icon, true, 2},
        {"a left corner", true, 160, 0x490, Icon, Icon, true, 1},
        {"the table naming the node's uncached address", true, 160, 0x490, Icon | 0x20000000u, Icon, true, 1},
        {"a record not naming its table", true, 160, 0x478, Icon, Icon, false, 0},
        {"an icon outside the cached segment", true, 240, 0x404, 0x00300040u, 0x00300040u, true, 2},
        {"a misaligned table word", true, 160, 0x478, Icon + 2, Icon + 2, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This loop doesn't run SetUp, so it clears the pointer words and the table itself; a
        // field set by one case would otherwise still name the icon in the next.
        std::memset(rdram + 0x10A500, 0, 16);
        std::memset(rdram + 0x102CD0, 0, 16);
        std::memset(rdram + 0x350000, 0, 0x500);
        tolvak::write_u32(rdram, 0x8010A508u, RecordA);
        tolvak::write_u32(rdram, 0x80102CD8u, TableB);
        // The record has to name the same table as the global word does. With 0 here the table is
        // ignored and the x decides.
        tolvak::write_u32(rdram, RecordA + 0x6C, c.linked ? TableB : 0);
        if (c.field != 0) {
            tolvak::write_u32(rdram, TableB + c.field, c.table_word);
        }
        EXPECT_EQ(glyph_anchor(rdram, c.icon, c.x, c.widescreen), c.anchor);
    }
}

// The menu tables may hold uncached (KSEG1) pointers: each is read at its
// RDRAM address, or refused when that lies past RDRAM, and never followed
// into the unmapped part of the address space. Each case runs in a child
// process, so that a read that faults fails the case instead of ending the
// whole program.
using PromptRecognitionDeathTest = PromptRecognition;

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// has this second name.
TEST_F(PromptRecognitionDeathTest, UncachedMenuTablePointersAreReadAtTheirRdramAddress) {
    constexpr std::uint32_t Icon = 0x80300040u;
    constexpr std::uint32_t RecordA = 0x80340000u;
    constexpr std::uint32_t TableB = 0x80350000u;
    // Setting this bit turns a cached address into the uncached one of the same memory: 0x80340000
    // becomes 0xA0340000.
    constexpr std::uint32_t Uncached = 0x20000000u;
    struct Case {
        const char* name;
        std::uint32_t a; // the word A(2)
        std::uint32_t b; // the word B(2), also the record's word at +0x6C
        std::uint8_t anchor;
    };
    // RDRAM ends at 8 MB, so 0xA0800000 is the first address past it. The table at 0xA07FFB70
    // begins inside, but its field at +0x490 falls exactly on 0xA0800000, so it too is refused and
    // the centred x gives 0.
    const Case cases[] = {
        {"both cached", RecordA, TableB, 1},
        {"an uncached record A", RecordA | Uncached, TableB, 1},
        {"an uncached table B", RecordA, TableB | Uncached, 1},
        {"both uncached", RecordA | Uncached, TableB | Uncached, 1},
        {"an uncached record A past RDRAM", 0xA0800000u, TableB, 0},
        {"an uncached table B past RDRAM", RecordA, 0xA07FFB70u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(rdram + 0x10A500, 0, 16);
        std::memset(rdram + 0x102CD0, 0, 16);
        // The 0x20000 bytes cover the record and the table and stop right at the list root.
        std::memset(rdram + 0x340000, 0, 0x20000);
        tolvak::write_u32(rdram, 0x8010A508u, c.a);
        tolvak::write_u32(rdram, 0x80102CD8u, c.b);
        // The back link is written in the same form as the global word, cached or not, so that the
        // two agree and only the address form is under test.
        tolvak::write_u32(rdram, RecordA + 0x6C, c.b);
        tolvak::write_u32(rdram, TableB + 0x478, Icon);
        // x 160 lies in the centred area: only the table makes the anchor 1.
        JORVO_EXPECT_IN_FRESH_PROCESS(EXPECT_EQ(glyph_anchor(rdram, Icon, 160, true), c.anchor));
    }
}

TEST_F(PromptRecognition, ListsEndAtASelfLinkOrAfter256Nodes) {
    // A label and its icon, the icon linking to itself.
    lay({label("Select", 100, 50), icon(120, 50)});
    // The walk has to take the icon before it notices the self-link, so the label still finds its
    // glyph.
    tolvak::write_u32(rdram, node_at(1) + 0x04, node_at(1));
    EXPECT_EQ(frame(0).count, 1u);

    // 300 nodes in a loop: the 257th (an icon beside the first label) is
    // never seen.
    std::vector<N> nodes(300, label("plain", 0, 100));
    nodes[0] = label("Select", 100, 50);
    nodes[256] = icon(120, 50);
    lay(nodes);
    // The last node leads back to the first, so the list has no end of its own and only the node
    // limit stops the walk.
    tolvak::write_u32(rdram, node_at(299) + 0x04, node_at(0));
    EXPECT_EQ(frame(0).count, 0u);
    // Index 255 is the 256th node, the last one seen. The icon still at index 256 stays out of
    // reach.
    nodes[255] = icon(120, 50);
    lay(nodes);
    EXPECT_EQ(frame(0).count, 1u);
}

TEST_F(PromptRecognition, LabelsNamingControlsPointAtTheirRewrittenCopies) {
    const std::string text = "Hold Z Trigger Btn to aim with C-Up";
    const std::vector<N> nodes = {label(text, 100, 50), icon(130, 52), label("Press nothing", 100, 90), icon(130, 90)};
    lay(nodes);
    const std::string rewritten = rewrite(text, state().labels);
    // If the rewrite changed nothing, the checks below could not tell a rewritten label from an
    // untouched one.
    ASSERT_NE(rewritten, text);
    frame(0, false, [&] {
        ASSERT_NE(content(0), Texts);
        EXPECT_EQ(guest_string(content(0)), rewritten);
        // The length must follow the new text, since the rewrite seldom has the size of the
        // original.
        EXPECT_EQ(tolvak::read_u16(rdram, node_at(0) + 0x1C), rewritten.size());
        // This is the first frame and nothing has been acknowledged: an icon beside a rewritten
        // label is hidden at once, because the text itself now names the key.
        EXPECT_TRUE(blanked(1)) << "the icon beside the rewritten label";
        EXPECT_EQ(content(2), Texts + 2 * TextStride) << "no control named";
        EXPECT_FALSE(blanked(3));
    });
    EXPECT_EQ(content(0), Texts);
    EXPECT_EQ(content(1), 0u);

    // Without a pool the label keeps its text and its icon.
    SetUp();
    // A heap starting this high has no room for the pool, so the reset below fails to allocate it.
    // The reset must come after this call, as SetUp has already taken a pool from the ordinary
    // heap.
    tolvak::init_heap(rdram, 0x9FFF0000u);
    testing::internal::CaptureStderr();
    jorvo_reset_input_prompts(rdram, &ctx);
    lay(nodes);
    frame(0, false, [&] {
        EXPECT_EQ(content(0), Texts);
        EXPECT_FALSE(blanked(1));
        EXPECT_EQ(content(1), 0u);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Input prompts disabled: failed to allocate"), 0u);

    // A rewritten text over 511 bytes (long labels): the label keeps its
    // text.
    SetUp();
    Labels& labels = state().labels;
    for (std::string* field :
         {&labels.a, &labels.b, &labels.z, &labels.l, &labels.r, &labels.start, &labels.c_up, &labels.c_down,
          &labels.c_left, &labels.c_right, &labels.movement, &labels.c_buttons, &labels.dpad}) {
        *field = std::string(40, 'x');
    }
    std::string longer = "Z Trigger Btn";
    // Grows the text until its rewrite no longer fits. If each name becomes 40 bytes, twelve of
    // them with spaces make 491 bytes and thirteen make 532, so the loop ends at thirteen.
    while (rewrite(longer, labels).size() <= max_text) {
        longer += " Z Trigger Btn";
    }
    // The original must itself be within the limit, so that only the length of the rewrite can be
    // the reason for keeping it.
    ASSERT_LE(longer.size(), max_text);
    lay({label(longer, 100, 50), icon(130, 50)});
    testing::internal::CaptureStderr();
    frame(0, false, [&] {
        EXPECT_EQ(content(0), Texts);
        EXPECT_FALSE(blanked(1));
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Input prompts: adapted text exceeds 511 bytes; keeping the original label\n");
}

TEST_F(PromptRecognition, The65thGlyphOfAFrameKeepsItsNativeIconWithOneMessage) {
    std::vector<N> nodes;
    for (std::int16_t i = 0; i < 66; i++) {
        // Rows are 20 apart, more than the 6 a label may differ from its icon in y, so each OK can
        // reach only the icon of its own row.
        nodes.push_back(label("OK", 0, static_cast<std::int16_t>(20 * i)));
        nodes.push_back(icon(10, static_cast<std::int16_t>(20 * i)));
    }
    lay(nodes);
    testing::internal::CaptureStderr();
    const PromptOverlay full = frame(0);
    // Both frames run out of room, and twice each, for the 65th and 66th pair; the log compared
    // below must still hold a single line.
    frame(0);
    EXPECT_EQ(full.count, 64u);
    // Pair i has its icon at index 2i + 1, so the 64th glyph, with i = 63, belongs to node 127.
    EXPECT_EQ(full.prompts[63].node, node_at(127));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "Input prompts: host overlay is full; keeping additional native UI nodes\n");
}

} // namespace
} // namespace jorvo::input_prompts
