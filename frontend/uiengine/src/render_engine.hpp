// Drawing a context's documents through its render interface: what the
// context took from the interface, what each element keeps of its last
// drawing, and the pass itself.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry.hpp"
#include "uiengine/font.hpp"
#include "uiengine/render_interface.hpp"

namespace uiengine {

class Context;
class Element;

namespace detail {

// What a context took from its render interface: the glyph atlas's pages,
// the images loaded by source name and the generated textures of its
// elements, released when the context ends; and the natural sizes of its
// svg files. Used on the thread that draws.
struct TextureDatabase {
    explicit TextureDatabase(RenderInterface* render_interface) : render(render_interface) {}
    ~TextureDatabase();
    TextureDatabase(const TextureDatabase&) = delete;
    TextureDatabase& operator=(const TextureDatabase&) = delete;

    RenderInterface* const render; // null when the context draws nothing
    uint64_t font_generation = 0;
    struct AtlasTexture {
        TextureHandle handle = 0;
        uint64_t revision = 0; // of the page the texture shows
    };
    std::vector<std::optional<AtlasTexture>> atlas; // per page; none until generated
    struct Source {
        bool loaded = false;
        TextureHandle handle = 0;
        Vector2i dimensions;
    };
    std::unordered_map<std::string, Source> sources;
    std::unordered_set<TextureHandle> generated; // by GeneratedTexture, still held
    struct SvgSize {
        bool found = false;
        Vector2f size;
    };
    std::map<std::string, SvgSize, std::less<>> svg_sizes; // per path
};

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
    std::weak_ptr<TextureDatabase> svg_owner; // the context's that drew it

    ~ElementGeometry();
};

// The natural size of a replaced element in pixels: an img's texture as
// its context's render interface loads it, an svg's own size; false when
// there is none (no source, no context or interface, nothing loads).
bool ReplacedNaturalSize(const Element& element, Vector2f& size);
// An img or an svg.
bool IsReplacedTag(const Element& element);

class Renderer {
public:
    static void Render(Context& context, bool topmost);
    static const std::shared_ptr<TextureDatabase>& Textures(const Context& context);
};

} // namespace detail
} // namespace uiengine
