// Drawing a context's documents through the registered render interface:
// what each element keeps of its last drawing, and the pass itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "geometry.hpp"
#include "uiengine/font.hpp"
#include "uiengine/render_interface.hpp"

namespace uiengine {

class Context;
class Element;

namespace detail {

// An element's geometry from its last drawing with the inputs it was made
// for, in coordinates relative to its border box; the pass makes it again
// only when the inputs differ.
struct ElementGeometry {
    BoxPaint box_key;
    bool box_valid = false;
    Geometry box;

    struct TextKey {
        const FontFace* face = nullptr;
        float size = 0.0f, letter_spacing = 0.0f;
        Colourb colour;
        uint64_t font_generation = 0;
        std::vector<LayoutBox::TextLine> lines;
    };
    TextKey text_key;
    bool text_valid = false;
    std::vector<std::pair<int, Geometry>> text; // per atlas page

    // An img's or an svg's picture over the content box.
    std::string image_source;
    Vector2f image_size;
    Colourb image_colour;
    Geometry image;
    bool image_valid = false;

    // An svg's own texture, rasterised for the size and colour it was drawn
    // with.
    TextureHandle svg_texture = 0;
    bool svg_loaded = false;
    std::string svg_path;
    Vector2i svg_pixels;
    Colourb svg_current_colour;
    RenderInterface* svg_owner = nullptr;

    ~ElementGeometry();
};

// The natural size of a replaced element in pixels: an img's texture as
// the registered render interface loads it, an svg's own size; false when
// there is none (no source, no interface, nothing loads).
bool ReplacedNaturalSize(const Element& element, Vector2f& size);
// An img or an svg.
bool IsReplacedTag(const Element& element);

class Renderer {
public:
    static void Render(Context& context);
};

} // namespace detail
} // namespace uiengine
