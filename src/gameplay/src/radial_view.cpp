// The radial menu's view: the UI context built at the first menu, laid out
// again only when what it shows changes, and player 0's mouse sampled as a
// pointer over the ring on every call. Main thread only; the game side's
// values are single words and byte arrays read without a lock.
#include "jorvo/gameplay/radial_view.hpp"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/gameplay/radial_menu.hpp"
#include "jorvo/game_records/rom_metadata.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "uiengine/element.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/render_interface.hpp"

namespace jorvo::radial {

namespace view {

namespace {

// The weapons ring can hold ids 0 to 38, which makes 39 slots; the gadget ring, 33 to 56, needs
// 24.
constexpr int most_slots = 39;
// One atlas pixel is font size / 8 pixels.
constexpr float atlas_pixel = 0.125f;
// The menu font's texture: glyph cells of 128 pixels, 16 to a row, each
// texel a 4 x 4 block 4 pixels in from the cell's corner, at most 30 x 30
// texels of a glyph.
constexpr int cell = 128;
constexpr int cells_per_row = 16;
constexpr int block = 4;
// With the 4-pixel inset, 30 texels of 4 pixels end at pixel 124 of 128, so a clear margin is left
// and neighbouring glyphs do not touch.
constexpr int most_texels = 30;
constexpr int atlas_width = 128;
constexpr int atlas_height = 64;
// Glyphs are numbered from '!' (33), so '?' (63) is glyph 30.
constexpr int question_glyph = '?' - 33;
constexpr uiengine::Colourb grid_colour{8, 24, 21, 90};

// The environment is read once, on the first call. Unset, empty or starting with '0' means off, so
// "01" is off too.
bool trace_on() {
    static const bool on = [] {
        const char* value = std::getenv("JORVO_LEVEL_TRACE");
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return on;
}

// Maps '!' to '~' onto 0 to 93, for example 'A' (65) to 32, and anything else to the question
// mark. A space would become one too, so callers handle it first.
int glyph_of(unsigned char c) { return c >= 33 && c <= 126 ? c - 33 : question_glyph; }

} // namespace

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            c = '?';
        }
    }
    return out;
}

// Sizes are in atlas pixels and must be scaled by the caller. Vertical positions are relative to
// the baseline and grow downwards, so a positive y_offset lifts a glyph's top above it.
TextExtent measure(const fonts::Atlas& atlas, std::string_view text) {
    TextExtent e;
    float width = 0.0f;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            width += atlas.space_advance;
            continue;
        }
        const fonts::Glyph& g = atlas.glyphs[static_cast<std::size_t>(glyph_of(c))];
        // The advance is held at zero or more, so a strongly negative letter spacing cannot move
        // the pen backwards. text_quads must advance by the same rule, or the drawn text would not
        // match its measured width.
        width += static_cast<float>(std::max(0, atlas.letter_spacing + g.width));
        e.top = std::min(e.top, static_cast<float>(-g.y_offset));
        e.bottom = std::max(e.bottom, static_cast<float>(g.height - g.y_offset));
    }
    // The spacing after the last glyph is not part of the text: two glyphs 5 wide with spacing 1
    // measure 6 + 6 - 1 = 11. A trailing space added no letter spacing, so nothing is taken off.
    if (!text.empty() && text.back() != ' ') {
        width -= atlas.letter_spacing;
    }
    e.width = std::max(0.0f, width);
    return e;
}

// Lays the text out from the left of a box of w by h pixels, shrinking it to fit the width but
// never enlarging it. Spaces move the pen without making a quad.
std::vector<Quad> text_quads(const fonts::Atlas& atlas, std::string_view text, float font_size, float w, float h) {
    std::vector<Quad> quads;
    const TextExtent e = measure(atlas, text);
    const float natural = e.width * atlas_pixel * font_size;
    // With font size 16 an atlas pixel is 2 pixels, so a text 100 wide is naturally 200; in a box
    // of 150 fit is 0.75 and s is 1.5. A natural width of 1 or less is not divided by, which
    // covers empty text.
    const float fit = std::clamp(natural > 1.0f ? w / natural : w, 0.0f, 1.0f);
    const float s = atlas_pixel * font_size * fit;
    float y0 = (h - (e.bottom - e.top) * s) / 2.0f;
    // Text taller than the box starts at its top edge instead of above it; the negated test also
    // turns a NaN into 0.
    if (!(y0 > 0.0f)) {
        y0 = 0.0f;
    }
    float x = 0.0f;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            x += atlas.space_advance * s;
            continue;
        }
        const int index = glyph_of(c);
        const fonts::Glyph& g = atlas.glyphs[static_cast<std::size_t>(index)];
        Quad q;
        q.x = x;
        // Taking off e.top puts the highest glyph's top exactly at y0, with the others keeping
        // their height relative to it.
        q.y = (static_cast<float>(-g.y_offset) - e.top) * s + y0;
        q.width = g.width * s;
        q.height = g.height * s;
        // Coordinates count in texels of 4 pixels: a cell is 32, the sheet 16 x 32 = 512 by 6 x 32
        // = 192, and the inset 1. 'A', glyph 32, is in column 0 of row 2, so it starts at 1/512
        // and 65/192. This must agree with where font_texture puts the glyph.
        q.u0 = static_cast<float>((index % cells_per_row) * 32 + 1) / 512.0f;
        q.v0 = static_cast<float>((index / cells_per_row) * 32 + 1) / 192.0f;
        q.u1 = q.u0 + g.width / 512.0f;
        q.v1 = q.v0 + g.height / 192.0f;
        quads.push_back(q);
        x += static_cast<float>(std::max(0, atlas.letter_spacing + g.width)) * s;
    }
    return quads;
}

// The engine blends straight (not premultiplied) colours: the texture is
// white everywhere, the texel's intensity its alpha.
std::vector<std::uint8_t> font_texture(const fonts::Atlas& atlas) {
    std::vector<std::uint8_t> rgba(std::size_t{texture_width} * texture_height * 4, 0);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
    }
    for (std::size_t i = 0; i < atlas.glyphs.size(); ++i) {
        const fonts::Glyph& g = atlas.glyphs[i];
        const int cx = cell * static_cast<int>(i % cells_per_row);
        const int cy = cell * static_cast<int>(i / cells_per_row);
        for (int row = 0; row < std::min<int>(g.height, most_texels); ++row) {
            for (int k = 0; k < std::min<int>(g.width, most_texels); ++k) {
                const int tx = g.x + k;
                const int ty = g.y + row;
                // A glyph that reaches past the atlas's right or bottom edge loses those texels;
                // they stay transparent.
                if (tx >= atlas_width || ty >= atlas_height) {
                    continue;
                }
                // Two texels share a byte, so a row is 64 bytes and the even column is the high
                // half. Column 5 of row 2 is byte 2 x 64 + 2 = 130, low half.
                const std::uint8_t byte = atlas.texels[static_cast<std::size_t>(ty * atlas_width / 2 + tx / 2)];
                const int v = tx % 2 == 0 ? byte >> 4 : byte & 0xF;
                for (int by = 0; by < block; ++by) {
                    for (int bx = 0; bx < block; ++bx) {
                        const int px = cx + block + block * k + bx;
                        const int py = cy + block + block * row + by;
                        // Multiplying by 17 spreads the 4-bit intensity over the whole alpha
                        // range: 0 stays 0 and 15 becomes 255.
                        rgba[(static_cast<std::size_t>(py) * texture_width + px) * 4 + 3] =
                            static_cast<std::uint8_t>(v * 17);
                    }
                }
            }
        }
    }
    return rgba;
}

// Each entry is x, y, width and height of a line one pixel thick. Both directions share one step,
// so the cells are square: a height of 1080 gives 45 pixels, while 240 would give 10 and is raised
// to 12.
std::vector<std::array<float, 4>> grid_lines(float w, float h) {
    std::vector<std::array<float, 4>> lines;
    const float step = std::max(12.0f, std::round(h / 24.0f));
    for (float x = 0.0f; x < w; x += step) {
        lines.push_back({x, 0.0f, 1.0f, h});
    }
    for (float y = 0.0f; y < h; y += step) {
        lines.push_back({0.0f, y, w, 1.0f});
    }
    return lines;
}

namespace {

// Null selects the game's own menu atlas.
std::atomic<AtlasSource> atlas_source{nullptr};

// May return null; initialize_ui then builds the menu from the toolkit's ordinary labels.
std::shared_ptr<const fonts::Atlas> current_atlas() {
    const AtlasSource source = atlas_source.load();
    return source != nullptr ? source() : fonts::menu_atlas();
}

// The menu font shared by every native label alive.
struct MenuFont {
    std::shared_ptr<const fonts::Atlas> atlas;
    // Made by the first label that renders, then used by the others.
    std::unique_ptr<uiengine::GeneratedTexture> texture;
};
// A weak pointer, so the font and its texture are released with the last label. The next label
// made after that builds a new one from the atlas source set at that time.
std::weak_ptr<MenuFont>& shared_font() {
    static std::weak_ptr<MenuFont> font;
    return font;
}

void add_quad(std::vector<uiengine::Vertex>& vertices, std::vector<int>& indices, const Quad& q,
              uiengine::Colourb colour) {
    // Indices count from the vertices already in the list, so many quads go out in one draw: the
    // second quad gets 4, 5, 6 and 4, 6, 7.
    const int base = static_cast<int>(vertices.size());
    vertices.push_back({{q.x, q.y}, colour, {q.u0, q.v0}});
    vertices.push_back({{q.x + q.width, q.y}, colour, {q.u1, q.v0}});
    vertices.push_back({{q.x + q.width, q.y + q.height}, colour, {q.u1, q.v1}});
    vertices.push_back({{q.x, q.y + q.height}, colour, {q.u0, q.v1}});
    for (const int i : {0, 1, 2, 0, 2, 3}) {
        indices.push_back(base + i);
    }
}

// Whole-pixel offsets keep the one-pixel grid lines and the glyph edges from straddling two screen
// pixels.
uiengine::Vector2f rounded(uiengine::Vector2f p) { return {std::round(p.x), std::round(p.y)}; }

// A text in the game's menu font; its text comes from the attribute "text".
class NativeLabel final : public uiengine::Element {
public:
    explicit NativeLabel(std::string tag) : uiengine::Element(std::move(tag)) {
        font_ = shared_font().lock();
        if (!font_) {
            font_ = std::make_shared<MenuFont>();
            font_->atlas = current_atlas();
            shared_font() = font_;
        }
    }

protected:
    // Reports the text's natural size; if the layout then grants less width, text_quads shrinks
    // the text. The height is at least 8 atlas pixels, which is exactly one font size, so labels
    // with only low glyphs keep a full line and an empty one does not collapse.
    bool GetIntrinsicDimensions(uiengine::Vector2f& dimensions) override {
        const float s = atlas_pixel * GetComputedValues().font_size;
        if (!font_->atlas) {
            dimensions = {0.0f, 8.0f * s};
            return s > 0.0f;
        }
        const TextExtent e = measure(*font_->atlas, text_);
        dimensions = {e.width * s, std::max(8.0f, e.bottom - e.top) * s};
        return dimensions.y > 0.0f;
    }

    // The quads are kept between frames and rebuilt only when dirty_ is set by a new size, text or
    // property.
    void OnRender(uiengine::ElementRenderer& renderer) override {
        if (text_.empty() || !font_->atlas) {
            return;
        }
        const uiengine::ComputedValues& cv = GetComputedValues();
        if (dirty_) {
            uiengine::Colourb colour = cv.color;
            // Opacity has to go into the vertex alpha here, since the geometry is drawn with its
            // own colours.
            colour.alpha = static_cast<std::uint8_t>(colour.alpha * std::clamp(cv.opacity, 0.0f, 1.0f));
            const uiengine::Rectanglef box = GetContentBox();
            vertices_.clear();
            indices_.clear();
            for (const Quad& q : text_quads(*font_->atlas, text_, cv.font_size, box.size.x, box.size.y)) {
                add_quad(vertices_, indices_, q, colour);
            }
            dirty_ = false;
        }
        if (!font_->texture) {
            font_->texture = std::make_unique<uiengine::GeneratedTexture>(
                [atlas = font_->atlas](std::vector<std::uint8_t>& rgba, uiengine::Vector2i& dimensions) {
                    rgba = font_texture(*atlas);
                    dimensions = {texture_width, texture_height};
                    return true;
                });
        }
        uiengine::TextureHandle texture = 0;
        // On failure only this frame's text is missing: the quads are kept and the next render
        // asks for the texture again.
        if (!font_->texture->Get(renderer, texture)) {
            return;
        }
        renderer.RenderGeometry(vertices_.data(), static_cast<int>(vertices_.size()), indices_.data(),
                                static_cast<int>(indices_.size()), texture, rounded(renderer.GetContentOffset()));
    }

    // Both the shrink factor and the vertical centring depend on the content box.
    void OnResize() override { dirty_ = true; }

    void OnAttributeChange(const uiengine::ElementAttributes& changed) override {
        uiengine::Element::OnAttributeChange(changed);
        if (changed.count("text") != 0) {
            text_ = printable(GetAttribute<std::string>("text", ""));
            dirty_ = true;
            // The intrinsic size follows from the text, so the box has to be measured again, not
            // just redrawn.
            DirtyLayout();
        }
    }

    // Colour and opacity are baked into the vertices, so any property change rebuilds them; of the
    // properties the measured size uses only the font size, and only that one asks for a new
    // layout.
    void OnPropertyChange(const std::vector<uiengine::PropertyId>& changed) override {
        dirty_ = true;
        if (std::find(changed.begin(), changed.end(), uiengine::PropertyId::FontSize) != changed.end()) {
            DirtyLayout();
        }
    }

private:
    std::shared_ptr<MenuFont> font_;
    std::string text_;
    std::vector<uiengine::Vertex> vertices_;
    std::vector<int> indices_;
    bool dirty_ = true;
};

// The fine grid over the dimmed screen.
class Grid final : public uiengine::Element {
public:
    explicit Grid(std::string tag) : uiengine::Element(std::move(tag)) {}

protected:
    void OnRender(uiengine::ElementRenderer& renderer) override {
        if (dirty_) {
            const uiengine::Rectanglef box = GetContentBox();
            vertices_.clear();
            indices_.clear();
            for (const auto& [x, y, w, h] : grid_lines(box.size.x, box.size.y)) {
                // The lines carry no texture coordinates because the draw below passes texture 0
                // and relies on the vertex colour alone.
                add_quad(vertices_, indices_, {x, y, w, h, 0.0f, 0.0f, 0.0f, 0.0f}, grid_colour);
            }
            dirty_ = false;
        }
        renderer.RenderGeometry(vertices_.data(), static_cast<int>(vertices_.size()), indices_.data(),
                                static_cast<int>(indices_.size()), 0, rounded(renderer.GetContentOffset()));
    }
    // Size is the grid's only input, its colour being constant, so nothing else needs to mark it
    // dirty.
    void OnResize() override { dirty_ = true; }

private:
    std::vector<uiengine::Vertex> vertices_;
    std::vector<int> indices_;
    bool dirty_ = true;
};

} // namespace

// Labels already alive keep the font they share, and the choice between native and ordinary labels
// is made once in initialize_ui, so the source should be set before the first menu.
void set_atlas_source(AtlasSource source) { atlas_source.store(source); }

// Must run before elements with these two tags are created. The instancers are static because the
// factory is handed their addresses.
void register_elements() {
    static uiengine::ElementInstancerGeneric<NativeLabel> label;
    static uiengine::ElementInstancerGeneric<Grid> grid;
    uiengine::Factory::RegisterElementInstancer("jorvo-radial-label", &label);
    uiengine::Factory::RegisterElementInstancer("jorvo-radial-grid", &grid);
}

// The tag is what makes the engine create a NativeLabel underneath, so it must match the one in
// register_elements.
Label::Label(tolvakui::ResourceId id, tolvakui::Element* parent)
        : tolvakui::Element(id, parent, 0u, "jorvo-radial-label", false) {}

Label::~Label() = default;

// An unchanged text is dropped here, which spares the attribute change and the new layout that
// NativeLabel would answer it with.
void Label::set_text(std::string_view text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    base->SetAttribute("text", uiengine::Variant(text_));
}

// Returns a fraction of the wheel's box, with slot 0 at the top and the rest clockwise: for n = 4,
// slot 1 is at (0.92, 0.5). Above 20 slots the odd ones move to an inner ring so that neighbours
// do not crowd. n must not be zero.
Fraction slot_centre(int n, int j) {
    const double theta = 2.0 * std::numbers::pi * j / n;
    const double r = n <= 20 || j % 2 == 0 ? 0.42 : 0.31;
    return {static_cast<float>(r * std::sin(theta) + 0.5), static_cast<float>(0.5 - r * std::cos(theta))};
}

// In dp: 12 slots still get 20, 13 get 16, 21 get 14 and 29 get 12.
float font_size(int n) { return n <= 12 ? 20.0f : n <= 20 ? 16.0f : n <= 28 ? 14.0f : 12.0f; }

// Finds the widest each label may be without touching another on about the same height. W and H
// are the window in pixels, F the font size in dp and d the pixels per dp; 0.9 is the wheel's
// share of the window set in initialize_ui.
std::vector<float> label_widths(int n, float W, float H, float F, float d) {
    std::vector<float> widths;
    for (int j = 0; j < n; ++j) {
        const Fraction cj = slot_centre(n, j);
        float m = INFINITY;
        for (int k = 0; k < n; ++k) {
            const Fraction ck = slot_centre(n, k);
            // Two labels can collide only if their centres are closer vertically than one label's
            // height plus a 6 dp gap. The 14 dp are the label's padding (5 + 5) and border (2 +
            // 2), so a change of that styling must be made here too.
            if (k != j && std::fabs(cj.y - ck.y) * 0.9f * H < (1.5f * F + 14.0f) * d + 6.0f * d) {
                // Labels are centred on their slots, so two of equal width fit if that width is at
                // most the distance between centres, less the gap. With 20 slots at 1920 x 1080
                // and d = 1, slots 0 and 1 are 224 pixels apart, which leaves 218.
                m = std::min(m, std::fabs(cj.x - ck.x) * 0.9f * W - 6.0f * d);
            }
        }
        // A label with no neighbour on its height has an infinite m and gets the cap, 24 percent
        // of the wheel. The floor of 1 keeps the width positive when centres nearly line up.
        widths.push_back(std::max(1.0f, std::min(0.24f * 0.9f * W, m)));
    }
    return widths;
}

// Without a name, id 7 reads "Item 7", and with a count of 3 "Item 7 - 3". Counts of 0 and 1 are
// not shown.
std::string label_text(std::uint8_t id, std::string_view name, unsigned count) {
    std::string text = name.empty() ? "Item " + std::to_string(id) : std::string(name);
    if (count >= 2) {
        text += " - " + std::to_string(count);
    }
    return text;
}

// Prefers a label under the pointer and otherwise takes the slot whose direction is nearest.
// Returns -1 outside the wheel, near its centre or for an empty ring. Pointer, wheel and label
// sizes must all be in the same pixels.
int slot_at(const WheelBox& wheel, const std::vector<std::array<float, 2>>& label_sizes, float px, float py) {
    const int n = static_cast<int>(label_sizes.size());
    const float cw = wheel.width, ch = wheel.height;
    // The comparisons are written negated so that a NaN in any of them also ends here.
    if (!(cw > 0.0f) || !(ch > 0.0f) || n == 0 || !(px >= wheel.left && px <= wheel.left + cw) ||
        !(py >= wheel.top && py <= wheel.top + ch)) {
        return -1;
    }
    // Scaled so that the outer ring has radius 1 whatever the wheel's aspect; the inner ring is
    // then at 0.31 / 0.42, about 0.74. Within 0.2 of the centre nothing is picked, not even a
    // label.
    const float nx = (px - wheel.left - cw / 2.0f) / (0.42f * cw);
    const float ny = (py - wheel.top - ch / 2.0f) / (0.42f * ch);
    if (!std::isfinite(nx) || !std::isfinite(ny) || std::hypot(nx, ny) < 0.2f) {
        return -1;
    }
    int best = -1;
    float best_distance = INFINITY;
    for (int j = 0; j < n; ++j) {
        const auto [w, h] = label_sizes[static_cast<std::size_t>(j)];
        const Fraction c = slot_centre(n, j);
        const float x = wheel.left + c.x * cw, y = wheel.top + c.y * ch;
        // A label without a size cannot be hit, but its slot can still be chosen by direction
        // below.
        if (!(w > 0.0f) || !(h > 0.0f) || std::fabs(px - x) > w / 2.0f || std::fabs(py - y) > h / 2.0f) {
            continue;
        }
        const float distance = std::hypot((px - wheel.left) / cw - c.x, (py - wheel.top) / ch - c.y);
        // Where labels overlap the nearest centre wins, and on a tie the lower slot.
        if (distance < best_distance) {
            best_distance = distance;
            best = j;
        }
    }
    if (best >= 0) {
        return best;
    }
    // Between 0.2 and 0.35 only a direct hit on a label counts, because so near the centre a small
    // movement would swing the direction across several slots.
    if (std::hypot(nx, ny) < 0.35f) {
        return -1;
    }
    // With these arguments the angle is 0 at the top and grows clockwise, the same as in
    // slot_centre.
    double a = std::atan2(static_cast<double>(nx), -static_cast<double>(ny));
    if (a < 0.0) {
        a += 2.0 * std::numbers::pi;
    }
    // Rounds to the nearest slot, and the remainder closes the circle: with 8 slots, 350 degrees
    // is 7.78, which rounds to 8 and becomes slot 0.
    return static_cast<int>(std::floor(n * a / (2.0 * std::numbers::pi) + 0.5)) % n;
}

// Counts changes of position, leaving out the jump caused by the warp to the centre.
void PointerMotion::sample(int sample_x, int sample_y) {
    if (sample_x == x && sample_y == y) {
        return;
    }
    if (!(warp_pending && sample_x == centre_x && sample_y == centre_y)) {
        // The counter runs from 1 to 0xFFFFFF and then back to 1. It never returns to 0, so 0
        // means that no movement has been counted since the reset.
        motion = motion % 0xFFFFFF + 1;
    }
    x = sample_x;
    y = sample_y;
    // The first change uses up the exemption, whether it was the warp arriving or a real movement;
    // a later pass over the centre counts as motion.
    warp_pending = false;
}

namespace {

// Main thread.
struct View {
    tolvakui::ContextId context;
    bool visible = false;
    bool native = false;
    tolvakui::Element* wheel = nullptr;
    tolvakui::Element* title = nullptr;
    // All 39 are created once and reused; lay_out hides those beyond the current ring.
    std::array<tolvakui::Element*, most_slots> labels{};
    // What the labels currently show. update_ui compares against it, and hide sets its player to
    // -1 to force a new layout.
    Snapshot shown;
    std::vector<std::string> texts;
    std::uint32_t session = 0;
    // Stays set across calls until sample_pointer finds a usable window, so the warp is delayed
    // rather than lost.
    bool centre_pending = false;
    int last_x = -1, last_y = -1, last_item = -1;
    PointerMotion motion;
};
View& view_state() {
    static View v;
    return v;
}

tolvakui::Element* make_label(tolvakui::Element* parent, bool native) {
    if (native) {
        return tolvakui::make_element<Label>(parent);
    }
    return tolvakui::make_element<tolvakui::Label>(parent, "", tolvakui::LabelStyle::Normal);
}

void style_label(tolvakui::Element* e) {
    e->set_position(tolvakui::Position::Absolute);
    e->set_letter_spacing(0.0f, tolvakui::Unit::Dp);
    // Moves the element back by half its own size, so left and top name its centre. slot_at and
    // label_widths both rely on that.
    e->set_translate_2D(-50.0f, -50.0f, tolvakui::Unit::Percent);
}

// The special items' names, from the game's texts.
std::string special_name(std::uint8_t id) {
    try {
        const rom::Metadata* m = rom::metadata();
        if (m != nullptr) {
            // Id 55 takes the last prompt but one, and 56 the last.
            return printable(m->prompts[m->prompts.size() - (id == 55 ? 2 : 1)]);
        }
    } catch (const std::logic_error&) {
    }
    // No metadata, or a logic_error while reading it, gives an empty name, which label_text turns
    // into "Item 55" or "Item 56".
    return {};
}

std::string item_name(std::uint8_t id) {
    if (id == 55 || id == 56) {
        return special_name(id);
    }
    // The range is checked before the shift and the array access. The acquire load precedes the
    // read of the characters, so a name finished before its bit was set with a release is seen
    // whole.
    if (id >= resource_count || ((named_items.load(std::memory_order_acquire) >> id) & 1u) == 0) {
        return {};
    }
    const std::array<char, name_size>& name = item_names[id];
    // A name that fills the whole array needs no terminator.
    return std::string(name.data(), std::find(name.begin(), name.end(), '\0'));
}

// Ids come out in ascending order, and an id's position in the result is its slot number
// everywhere else. Ids 33 to 38 belong to both ranges.
std::vector<std::uint8_t> ring_items(bool gadget, std::uint64_t items) {
    std::vector<std::uint8_t> ids;
    const unsigned first = gadget ? 33 : 0, last = gadget ? 56 : 38;
    for (unsigned id = first; id <= last; ++id) {
        if ((items >> id) & 1u) {
            ids.push_back(static_cast<std::uint8_t>(id));
        }
    }
    return ids;
}

void hide(View& v) {
    if (v.visible) {
        tolvakui::hide_context(v.context);
        v.visible = false;
    }
    // No real player matches -1, so the next menu is laid out even if everything else is as
    // before.
    v.shown.player = -1;
}

// Player 0's mouse: warped to the window centre once a session, then
// sampled for the slot under it.
void sample_pointer(View& v, std::uint32_t session, const std::vector<std::uint8_t>& ids) {
    SDL_Window* window = SDL_GetKeyboardFocus();
    // Without keyboard focus, or while the mouse reports only relative movement, there is no
    // position to use. Nothing is published then and a pending warp keeps waiting.
    if (window == nullptr || SDL_GetRelativeMouseMode()) {
        return;
    }
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    if (w <= 0 || h <= 0 || pw <= 0 || ph <= 0) {
        return;
    }
    int x = 0, y = 0;
    if (v.centre_pending) {
        SDL_GetMouseState(&x, &y);
        // The warp is expected to show up as a change of position only if the pointer is not
        // already at the centre; otherwise the exemption would stay open for a later movement.
        v.motion = {x, y, w / 2, h / 2, 0, x != w / 2 || y != h / 2};
        if (trace_on()) {
            std::fprintf(stderr, "JORVO_RADIAL_POINTER warp session=%u before=%d,%d target=%d,%d\n", session, x, y,
                         w / 2, h / 2);
        }
        SDL_WarpMouseInWindow(window, w / 2, h / 2);
        tolvakui::activate_mouse();
        v.centre_pending = false;
        v.last_item = no_item;
        v.last_x = x;
        v.last_y = y;
        // Announces the session with motion 0 and no item before the first sample, so a reader is
        // not left with the item of an earlier session.
        published_pointer.store(std::uint64_t{session} << 32 | no_item);
    }
    // Read again after the warp. Whether this gives the old position or already the centre,
    // PointerMotion does not count it as movement.
    SDL_GetMouseState(&x, &y);
    // SDL gives the mouse in window units while the elements are measured in pixels: in a window
    // 1280 units and 2560 pixels wide, x = 640 becomes 1280.
    const float px = static_cast<float>(x) * pw / w, py = static_cast<float>(y) * ph / h;
    WheelBox box{v.wheel->get_absolute_left(), v.wheel->get_absolute_top(), v.wheel->get_client_width(),
                 v.wheel->get_client_height()};
    std::vector<std::array<float, 2>> sizes;
    for (std::size_t j = 0; j < ids.size() && j < v.labels.size(); ++j) {
        // These sizes come from the layout of an earlier call, because update_ui samples the
        // pointer before it lays out.
        sizes.push_back({v.labels[j]->get_client_width(), v.labels[j]->get_client_height()});
    }
    const int slot = slot_at(box, sizes, px, py);
    const int item = slot >= 0 ? ids[static_cast<std::size_t>(slot)] : no_item;
    v.motion.sample(x, y);
    // The item can change while the mouse rests, for instance when the ring's contents change.
    // That is published too, but with the motion count unchanged.
    if (x != v.last_x || y != v.last_y || item != v.last_item) {
        if (trace_on()) {
            std::fprintf(stderr, "JORVO_RADIAL_POINTER sample session=%u prior=%d,%d actual=%d,%d item=%d motion=%u\n",
                         session, v.last_x, v.last_y, x, y, item, v.motion.motion);
        }
        // Session in the upper 32 bits, motion in the next 24 and the item in the low 8: session
        // 3, motion 2, item 5 is 0x300000205. A single store keeps the three consistent for a
        // reader.
        published_pointer.store(std::uint64_t{session} << 32 | std::uint64_t{v.motion.motion & 0xFFFFFF} << 8 |
                                static_cast<std::uint64_t>(item));
        v.last_x = x;
        v.last_y = y;
        v.last_item = item;
    }
}

void lay_out(View& v, const Snapshot& s, const std::vector<std::uint8_t>& ids) {
    constexpr tolvakui::Color text_colour{102, 255, 255, 255};
    constexpr tolvakui::Color selected_text{0, 12, 8, 255}, selected_background{174, 180, 0, 255},
        selected_border{207, 213, 42, 255};
    constexpr tolvakui::Color other_background{0, 19, 15, 224}, other_border{20, 64, 53, 255};
    const int n = static_cast<int>(ids.size());
    // The title is always texts[0] and the labels follow in slot order. A negative selection means
    // none is chosen.
    v.texts.assign(1, s.selection < 0 ? "CANCEL" : s.gadget ? "GADGETS" : "WEAPONS");
    v.title->set_text(v.texts[0]);
    const float F = font_size(n);
    const float d = v.wheel->get_dp_to_pixel_ratio();
    const std::vector<float> widths = label_widths(n, static_cast<float>(s.width), static_cast<float>(s.height), F, d);
    for (int j = 0; j < most_slots; ++j) {
        tolvakui::Element* label = v.labels[static_cast<std::size_t>(j)];
        if (j >= n) {
            label->set_text("");
            label->display_hide();
            continue;
        }
        const std::uint8_t id = ids[static_cast<std::size_t>(j)];
        const Fraction c = slot_centre(n, j);
        label->display_show();
        label->set_font_size(F, tolvakui::Unit::Dp);
        label->set_left(c.x * 100.0f, tolvakui::Unit::Percent);
        label->set_top(c.y * 100.0f, tolvakui::Unit::Percent);
        label->set_max_width(widths[static_cast<std::size_t>(j)], tolvakui::Unit::Px);
        const std::string text = label_text(id, item_name(id), s.resources[id < resource_count ? id : 0]);
        v.texts.push_back(text);
        label->set_text(text);
        // The selection is a slot number, not an item id.
        const bool selected = j == s.selection;
        label->set_color(selected ? selected_text : text_colour);
        label->set_background_color(selected ? selected_background : other_background);
        label->set_border_color(selected ? selected_border : other_border);
    }
}

} // namespace

// Both return copies. After hiding, the snapshot has player -1, while the texts remain those of
// the last layout.
Snapshot displayed() { return view_state().shown; }
std::vector<std::string> displayed_texts() { return view_state().texts; }

} // namespace view

// Does its work once; later calls return at the existing context. It opens the new context itself,
// which is why update_ui closes the current one before calling.
void initialize_ui() {
    view::View& v = view::view_state();
    if (v.context.slot_id != tolvakui::no_slot_id) {
        return;
    }
    view::register_elements();
    // Decided before any label is made and not revisited, so all labels are of one kind.
    v.native = view::current_atlas() != nullptr;
    v.context = tolvakui::create_context();
    v.context.open();
    v.context.set_captures_input(false);
    v.context.set_captures_mouse(true);
    tolvakui::Element* root = v.context.get_root_element();
    root->set_background_color({0, 12, 10, 200});
    tolvakui::Element* grid = tolvakui::make_element<tolvakui::Element>(root, 0u, "jorvo-radial-grid", false);
    grid->set_position(tolvakui::Position::Absolute);
    grid->set_left(0.0f, tolvakui::Unit::Dp);
    grid->set_top(0.0f, tolvakui::Unit::Dp);
    grid->set_width(100.0f, tolvakui::Unit::Percent);
    grid->set_height(100.0f, tolvakui::Unit::Percent);
    grid->set_background_color({5, 28, 24, 128});
    v.wheel = tolvakui::make_element<tolvakui::Element>(root, 0u, "div", false);
    v.wheel->set_position(tolvakui::Position::Absolute);
    // Margins of 5 percent and a size of 90 give the factor 0.9 that label_widths uses; change
    // them together.
    v.wheel->set_left(5.0f, tolvakui::Unit::Percent);
    v.wheel->set_top(5.0f, tolvakui::Unit::Percent);
    v.wheel->set_width(90.0f, tolvakui::Unit::Percent);
    v.wheel->set_height(90.0f, tolvakui::Unit::Percent);
    v.title = view::make_label(v.wheel, v.native);
    view::style_label(v.title);
    v.title->set_left(50.0f, tolvakui::Unit::Percent);
    v.title->set_top(50.0f, tolvakui::Unit::Percent);
    v.title->set_font_size(24.0f, tolvakui::Unit::Dp);
    v.title->set_color({102, 255, 255, 255});
    v.title->set_background_color({0, 15, 12, 240});
    v.title->set_border_width(2.0f, tolvakui::Unit::Dp);
    v.title->set_border_color({37, 113, 99, 255});
    v.title->set_padding(12.0f, tolvakui::Unit::Dp);
    for (tolvakui::Element*& label : v.labels) {
        label = view::make_label(v.wheel, v.native);
        view::style_label(label);
        label->set_font_size(20.0f, tolvakui::Unit::Dp);
        label->set_font_weight(700);
        label->set_padding_left(8.0f, tolvakui::Unit::Dp);
        label->set_padding_right(8.0f, tolvakui::Unit::Dp);
        // Vertical padding and border width enter label_widths as its 14 dp.
        label->set_padding_top(5.0f, tolvakui::Unit::Dp);
        label->set_padding_bottom(5.0f, tolvakui::Unit::Dp);
        label->set_max_width(24.0f, tolvakui::Unit::Percent);
        label->set_border_width(2.0f, tolvakui::Unit::Dp);
        label->display_hide();
    }
    v.context.close();
}

// Brings the menu in line with the published values. The order matters: the context must exist and
// be open before the pointer is sampled or the labels are changed, and the caller's context is put
// back last.
void update_ui() {
    view::View& v = view::view_state();
    const int p = shown_player.load();
    // Any player number outside the range hides the menu, and the check also guards the array
    // accesses below.
    if (p < 0 || p >= player_count) {
        view::hide(v);
        return;
    }
    tolvakui::ContextId previous = tolvakui::try_close_current_context();
    initialize_ui();
    if (!v.visible) {
        tolvakui::show_context(v.context, "");
        v.visible = true;
    }
    view::Snapshot s;
    s.player = p;
    s.gadget = shown_gadget.load();
    s.selection = shown_selection.load();
    const std::uint32_t session = shown_session.load();
    const auto index = static_cast<std::size_t>(p);
    // The values are loaded one by one and may mix two moments; since every call compares again,
    // the next one corrects the layout.
    s.items = s.gadget ? published_gadgets[index].load() : published_weapons[index].load();
    for (std::size_t i = 0; i < resource_count; ++i) {
        s.resources[i] = published_resource[i].load();
    }
    const std::vector<std::uint8_t> ids = view::ring_items(s.gadget, s.items);

    v.context.open();
    // Only player 0 has the mouse, so a menu of another player must not take it.
    v.context.set_captures_mouse(p == 0);
    // A new session resets the counter and asks for one warp. The number must differ from the last
    // one seen, which starts at 0.
    if (session != v.session) {
        v.session = session;
        v.motion = {};
        v.centre_pending = true;
        v.last_x = v.last_y = v.last_item = -1;
    }
    if (p == 0) {
        view::sample_pointer(v, session, ids);
    }
    tolvakui::get_window_size(s.width, s.height);
    const view::Snapshot& d = v.shown;
    // Anything new that lay_out draws from the snapshot must be compared here as well, or a change
    // to it alone would not reach the screen.
    if (!(s.player == d.player && s.gadget == d.gadget && s.selection == d.selection && s.items == d.items &&
          s.resources == d.resources && s.width == d.width && s.height == d.height)) {
        view::lay_out(v, s, ids);
        v.shown = s;
    }
    v.context.close();
    if (previous.slot_id != tolvakui::no_slot_id) {
        previous.open();
    }
}

} // namespace jorvo::radial
