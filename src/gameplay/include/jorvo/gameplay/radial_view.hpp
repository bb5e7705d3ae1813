// The radial menu's view on the main thread: a dimmed screen with a fine
// grid, a ring of item labels with a title in the centre, drawn in the
// game's menu font when it has been rebuilt, and player 0's mouse as a
// pointer over the ring. The rules that layout and the pointer share, and
// the labels' text geometry, are exposed for tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jorvo/prompts/font_textures.hpp"
#include "tolvakui/widgets/ui_element.hpp"

namespace jorvo::radial {

// Builds the view's UI context once (nothing when it exists).
void initialize_ui();
// The view of this call: shown or hidden, laid out again when what it shows
// changed, and player 0's pointer sampled. Main thread only.
void update_ui();

namespace view {

// Where the view and its labels take the menu font from: the rebuilt
// fonts' menu atlas, unless a test set another source (null restores it).
using AtlasSource = std::shared_ptr<const fonts::Atlas> (*)();
void set_atlas_source(AtlasSource source);

// Registers the element tags "jorvo-radial-label" (a label drawn with the
// menu font) and "jorvo-radial-grid" (the fine grid) with the UI engine.
void register_elements();

// A label drawn with the menu font, styled and placed like any toolkit
// element; its text goes to the engine element's "text" attribute.
class Label : public tolvakui::Element {
public:
    Label(tolvakui::ResourceId id, tolvakui::Element* parent);
    ~Label() override;
    // An equal text changes nothing.
    void set_text(std::string_view text) override;
    std::string_view get_type_name() const override { return "RadialLabel"; }

private:
    std::string text_;
};

// The menu font's text in atlas pixels: bytes outside 0x20..0x7E stand as
// '?'; width the sum of the advances less the letter spacing after a last
// glyph; top and bottom the glyphs' extent about the baseline (top <= 0 <=
// bottom).
std::string printable(std::string_view text);
struct TextExtent {
    float width = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
};
TextExtent measure(const fonts::Atlas& atlas, std::string_view text);

// One glyph quad in the content box (pixels) with its texture coordinates
// on the menu font's texture.
struct Quad {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
};
// The quads of a text in a content box of w x h pixels at the font size:
// one atlas pixel is font_size / 8 pixels, shrunk uniformly when the text
// is wider than the box, and centred vertically.
std::vector<Quad> text_quads(const fonts::Atlas& atlas, std::string_view text, float font_size, float w, float h);
// The menu font's texture: 2048 x 768 RGBA, each glyph in a cell of 128 x
// 128 at four times its size, white with the texel's intensity as alpha.
inline constexpr int texture_width = 2048;
inline constexpr int texture_height = 768;
std::vector<std::uint8_t> font_texture(const fonts::Atlas& atlas);
// The grid's one-pixel lines over w x h pixels as (x, y, width, height).
std::vector<std::array<float, 4>> grid_lines(float w, float h);

// The ring: slot j of n at angle 2 pi j / n, radius 0.42 (alternating with
// 0.31 above 20 items), its centre as fractions of the wheel box.
struct Fraction {
    float x = 0.0f;
    float y = 0.0f;
};
Fraction slot_centre(int n, int j);
// The labels' font size in dp for n items.
float font_size(int n);
// Each label's largest width in pixels, in a window of W x H pixels, font
// size F dp and d pixels a dp: rows that would overlap limit the width.
std::vector<float> label_widths(int n, float W, float H, float F, float d);
// The text of item id with the possession count; `name` is the item's name
// (empty when it has none).
std::string label_text(std::uint8_t id, std::string_view name, unsigned count);

// The slot under the pointer at (px, py) UI pixels, -1 for none: the wheel
// box and each slot label's size in pixels.
struct WheelBox {
    float left = 0.0f, top = 0.0f, width = 0.0f, height = 0.0f;
};
int slot_at(const WheelBox& wheel, const std::vector<std::array<float, 2>>& label_sizes, float px, float py);

// The pointer's motion in one menu session: the warp to the window centre
// is no motion.
struct PointerMotion {
    int x = 0, y = 0;
    int centre_x = 0, centre_y = 0;
    std::uint32_t motion = 0;
    bool warp_pending = false;
    // A sample of the mouse position.
    void sample(int sample_x, int sample_y);
};

// The view's snapshot of the last layout (-1 player after hiding).
struct Snapshot {
    int player = -1;
    bool gadget = false;
    int selection = -1;
    std::uint64_t items = 0;
    std::array<std::uint8_t, 57> resources{};
    int width = 0;
    int height = 0;
};
Snapshot displayed();
// The labels' texts of the last layout, title first.
std::vector<std::string> displayed_texts();

} // namespace view
} // namespace jorvo::radial
