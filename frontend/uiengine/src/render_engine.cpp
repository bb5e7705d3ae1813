/*
 * Draws a context's documents through its render interface and manages the textures this needs.
 * Renderer::Render builds a RenderPass for one layer of documents. Its Run walks each element tree
 * with a stack of Items, which hand position, opacity, transform and clip down to the children.
 * Paint turns each Item into geometry that is cached on the element and rebuilt when its key
 * changes. InterfaceState forwards transform and scissor changes, so Use has to come before Draw.
 * Textures are shared through the context's TextureDatabase, and weak references to it let
 * elements and generated textures outlive it.
 */
#include "render_engine.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <unordered_map>

#include "svg.hpp"
#include "uiengine/context.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/element_document.hpp"

namespace uiengine {

namespace {

// The page textures, generated again for the pages that changed.
const std::vector<std::optional<detail::TextureDatabase::AtlasTexture>>& AtlasTextures(detail::TextureDatabase& db) {
    RenderInterface& ri = *db.render;
    const uint64_t generation = FontDatabase::GetGeneration();
    // A new font generation drops the texture of each page at once. The revisions are compared
    // only within one generation.
    if (db.font_generation != generation) {
        for (const auto& page : db.atlas) {
            if (page) {
                ri.ReleaseTexture(page->handle);
            }
        }
        db.atlas.clear();
        db.font_generation = generation;
    }
    const std::vector<AtlasPage>& pages = FontDatabase::GetAtlasPages();
    db.atlas.resize(pages.size());
    for (size_t i = 0; i < pages.size(); i++) {
        if (db.atlas[i] && db.atlas[i]->revision == pages[i].revision) {
            continue;
        }
        // The old texture goes first and the slot is emptied, so a failed upload leaves the page
        // without a texture. PaintText then skips that page's quads, and the next call tries the
        // upload again.
        if (db.atlas[i]) {
            ri.ReleaseTexture(db.atlas[i]->handle);
            db.atlas[i].reset();
        }
        TextureHandle handle = 0;
        if (ri.GenerateTexture(handle, pages[i].rgba.data(), {AtlasPage::size, AtlasPage::size})) {
            db.atlas[i] = detail::TextureDatabase::AtlasTexture{handle, pages[i].revision};
        }
    }
    return db.atlas;
}

// Loads an image on first use, keyed by the source string as it was passed in. After a failure the
// entry stays with loaded false, so the next call tries again. Callers have to check loaded before
// using the handle.
const detail::TextureDatabase::Source& SourceTexture(detail::TextureDatabase& db, const std::string& source) {
    detail::TextureDatabase::Source& s = db.sources[source];
    if (!s.loaded) {
        s.loaded = true;
        if (!db.render->LoadTexture(s.handle, s.dimensions, source)) {
            s.handle = 0;
            s.dimensions = {};
            s.loaded = false;
        }
    }
    return s;
}

} // namespace

// An element class's own natural size, when it has one.
static bool OwnNaturalSize(Element& element, Vector2f& size, bool (Element::*query)(Vector2f&)) {
    Vector2f own;
    // The comparisons are negated so that NaN fails them too. A width of zero is accepted but a
    // height of zero is not, and size is left untouched on failure.
    if (!(element.*query)(own) || !(own.y > 0.0f) || !(own.x >= 0.0f) || !std::isfinite(own.x) ||
        !std::isfinite(own.y)) {
        return false;
    }
    size = own;
    return true;
}

// An img or svg counts as replaced even before its size is known. Another element counts only
// while its class reports a usable size. The const_cast is there because the query is a non-const
// member.
bool detail::IsReplacedTag(const Element& element) {
    Vector2f own;
    return element.GetTagName() == "img" || element.GetTagName() == "svg" ||
           OwnNaturalSize(const_cast<Element&>(element), own, &Element::GetIntrinsicDimensions);
}

// Other elements are asked for their own size. An svg is measured from its file data, without a
// render interface, while an img has its texture loaded to learn the dimensions. Asking for a size
// during layout can therefore already load the image.
bool detail::ReplacedNaturalSize(const Element& element, Vector2f& size) {
    if (element.GetTagName() != "img" && element.GetTagName() != "svg") {
        return OwnNaturalSize(const_cast<Element&>(element), size, &Element::GetIntrinsicDimensions);
    }
    const std::string& tag = element.GetTagName();
    const std::string source = element.GetAttribute<std::string>("src", "");
    if (source.empty()) {
        return false;
    }
    Context* context = element.GetContext();
    if (context == nullptr) {
        return false;
    }
    detail::TextureDatabase& db = *detail::Renderer::Textures(*context);
    if (tag == "svg") {
        const ElementDocument* document = element.GetOwnerDocument();
        const std::string path = detail::ResolveAssetPath(document ? document->GetSourceURL() : std::string(), source);
        if (path.empty()) {
            return false;
        }
        // The answer is kept per resolved path, including the answer that nothing was found, so
        // later queries for that path don't read the file again.
        auto known = db.svg_sizes.find(path);
        if (known == db.svg_sizes.end()) {
            detail::TextureDatabase::SvgSize entry;
            if (std::string data; context->GetFileInterface().LoadFile(path, data)) {
                entry.found = detail::SvgDataNaturalSize(data, entry.size);
            }
            known = db.svg_sizes.emplace(path, entry).first;
        }
        // The size is written even when nothing was found, so the caller has to go by the return
        // value.
        size = known->second.size;
        return known->second.found;
    }
    if (db.render == nullptr) {
        return false;
    }
    const detail::TextureDatabase::Source& s = SourceTexture(db, source);
    if (!s.loaded || s.dimensions.x <= 0 || s.dimensions.y <= 0) {
        return false;
    }
    size = {static_cast<float>(s.dimensions.x), static_cast<float>(s.dimensions.y)};
    return true;
}

namespace {

// A coordinate in whole pixels, held within 2^29 so that the difference of
// two still fits an int.
int WholePixels(float v) {
    // The clamp comes before the rounding because lround has no defined result for values that
    // don't fit. Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
    constexpr float limit = float(1 << 29);
    return std::isnan(v) ? 0 : static_cast<int>(std::lround(std::clamp(v, -limit, limit)));
}

// Scales alpha alone and leaves the colour channels as they are. An alpha of 255 at opacity 0.5 is
// 127.5 and becomes 128.
Colourb WithOpacity(Colourb c, float opacity) {
    c.alpha = static_cast<uint8_t>(std::lround(static_cast<float>(c.alpha) * std::clamp(opacity, 0.0f, 1.0f)));
    return c;
}

// An inactive rectangle means no limit at all, not an empty area, so a default ClipRect clips
// nothing. An active one without width or height is empty.
struct ClipRect {
    bool active = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return active && (x1 <= x0 || y1 <= y0); }
};

// What the pass last told the render interface, so that it says only what
// changes.
struct InterfaceState {
    explicit InterfaceState(RenderInterface& render_interface) : ri(render_interface) {}
    RenderInterface& ri;
    // The known flags start out false, so the first Use of a pass sends the transform and the
    // scissor switch whatever the interface was left with.
    bool transform_known = false;
    std::optional<Matrix4f> transform;
    bool scissor_known = false, scissor_enabled = false;
    int sx = 0, sy = 0, sw = 0, sh = 0;

    void Use(const Matrix4f* t, const ClipRect& clip) {
        // Matrices are compared by value against a kept copy, so two Items with different pointers
        // to equal transforms cause no second call. A null pointer matches only an empty optional.
        if (!transform_known || (t ? !transform || *transform != *t : transform.has_value())) {
            transform_known = true;
            transform = t ? std::optional<Matrix4f>(*t) : std::nullopt;
            ri.SetTransform(t);
        }
        if (!scissor_known || clip.active != scissor_enabled) {
            scissor_known = true;
            scissor_enabled = clip.active;
            ri.EnableScissorRegion(clip.active);
        }
        // The last region is remembered while the scissor is off. Turning it on again with the
        // same rectangle sends no region, so the interface has to keep its region in the meantime.
        if (clip.active) {
            const int x = WholePixels(clip.x0), y = WholePixels(clip.y0);
            // The width comes from the two rounded edges, not from rounding the width itself.
            // Edges at 10.4 and 20.6 become 10 and 21, so w is 11, and a neighbour starting at
            // 20.6 meets it without a gap.
            const int w = WholePixels(clip.x1) - x, h = WholePixels(clip.y1) - y;
            if (x != sx || y != sy || w != sw || h != sh) {
                sx = x, sy = y, sw = w, sh = h;
                ri.SetScissorRegion(x, y, w, h);
            }
        }
    }

    // Sends the geometry under whatever transform and scissor are in force, so the caller must
    // have called Use for the same Item.
    void Draw(const detail::Geometry& g, TextureHandle texture, Vector2f translation) {
        if (g.empty()) {
            return;
        }
        ri.RenderGeometry(g.vertices.data(), static_cast<int>(g.vertices.size()), g.indices.data(),
                          static_cast<int>(g.indices.size()), texture, translation);
    }
};

// Compares just what GenerateText reads from a line. The width is left out because no quad depends
// on it.
bool LinesEqual(const std::vector<LayoutBox::TextLine>& a, const std::vector<LayoutBox::TextLine>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].text != b[i].text || a[i].position != b[i].position || a[i].baseline != b[i].baseline) {
            return false;
        }
    }
    return true;
}

// Glyph quads of the lines, one geometry per atlas page. Each glyph sits
// on whole pixels so that its texels map one to one.
void GenerateText(const detail::ElementGeometry::TextKey& key, std::vector<std::pair<int, detail::Geometry>>& out) {
    out.clear();
    for (const LayoutBox::TextLine& line : key.lines) {
        // The pen keeps its fraction and only each quad is rounded, so errors don't add up along
        // the line. With advances of 7.4 the glyphs land on 0, 7 and 15, where rounded advances
        // would put the third on 14.
        float pen = line.position.x;
        const float baseline = std::round(line.position.y + line.baseline);
        const FontFace* previous_face = nullptr;
        char32_t previous = 0;
        for (size_t pos = 0; pos < line.text.size();) {
            const char32_t c = DecodeUtf8(line.text, pos);
            const FontFace* f = FontDatabase::FaceForCharacter(key.face, c);
            // Kerning applies between two characters of the same face. It is skipped where the
            // face changes and at the start of a line, where previous_face is null.
            if (previous_face == f) {
                pen += f->GetKerning(previous, c, key.size);
            }
            const AtlasGlyph* g = FontDatabase::GetGlyph(f, c, key.size);
            // A glyph without a page or without pixels adds no quad, but the pen still moves on by
            // its advance below.
            if (g && g->page >= 0 && g->width > 0 && g->height > 0) {
                auto it = std::find_if(out.begin(), out.end(), [g](const auto& p) { return p.first == g->page; });
                if (it == out.end()) {
                    out.emplace_back(g->page, detail::Geometry{});
                    it = out.end() - 1;
                }
                // Turns texel positions into texture coordinates from 0 to 1, so a glyph starting
                // halfway across the page gets 0.5.
                const float inv = 1.0f / static_cast<float>(AtlasPage::size);
                // bearing_y counts upwards from the baseline while y grows downwards. With the
                // baseline at 20 and a bearing of 12, the quad's top is at 8.
                const Vector2f origin{std::round(pen) + static_cast<float>(g->bearing_x),
                                      baseline - static_cast<float>(g->bearing_y)};
                it->second.AddRectangle(
                    origin, {static_cast<float>(g->width), static_cast<float>(g->height)}, key.colour,
                    {static_cast<float>(g->x) * inv, static_cast<float>(g->y) * inv},
                    {static_cast<float>(g->x + g->width) * inv, static_cast<float>(g->y + g->height) * inv});
            }
            pen += f->GetAdvance(c, key.size) + key.letter_spacing;
            previous_face = f;
            previous = c;
        }
    }
}

// A percentage is taken of the shorter side, so 50% of an 80 by 40 box is 20. A value that is
// neither a percentage nor a length gives a square corner.
float ResolveRadius(const LengthValue& v, Vector2f size) {
    return v.type == LengthValue::Type::Percentage ? v.value * std::min(size.x, size.y) / 100.0f
           : v.type == LengthValue::Type::Length   ? v.value
                                                   : 0.0f;
}

} // namespace

// The source has to be the string under which SourceTexture stored it, and an unknown one is
// ignored. Erasing the entry makes the next draw or size query load the image again.
void Context::ReleaseTexture(const std::string& source) {
    detail::TextureDatabase& db = *textures_;
    const auto it = db.sources.find(source);
    if (it == db.sources.end()) {
        return;
    }
    if (it->second.loaded) {
        db.render->ReleaseTexture(it->second.handle);
    }
    db.sources.erase(it);
}

namespace detail {

TextureDatabase::~TextureDatabase() {
    // Without a render interface there is nothing to hand back. Otherwise the interface has to
    // outlive the database, because each remaining texture is released through it here.
    if (render == nullptr) {
        return;
    }
    for (const auto& page : atlas) {
        if (page) {
            render->ReleaseTexture(page->handle);
        }
    }
    for (const auto& [source, texture] : sources) {
        if (texture.loaded) {
            render->ReleaseTexture(texture.handle);
        }
    }
    // The GeneratedTexture objects may still exist, but their weak owner can no longer be locked
    // by now, so they don't release these handles a second time.
    for (const TextureHandle texture : generated) {
        render->ReleaseTexture(texture);
    }
}

// The svg texture belongs to this element's cache, unlike image and atlas textures, which the
// database keeps. It goes back through the database that made it, if that still lives.
ElementGeometry::~ElementGeometry() {
    if (!svg_loaded) {
        return;
    }
    if (const std::shared_ptr<TextureDatabase> owner = svg_owner.lock()) {
        owner->render->ReleaseTexture(svg_texture);
    }
}

// Friend of Element: reads layout boxes and computed values directly (the
// pass runs right after the documents were brought up to date).
struct RenderPass {
    // The database must have a render interface, which Renderer::Render checks first. db has to
    // stay declared before state, because state is initialised from the member and not from the
    // moved argument.
    RenderPass(Context& drawn, std::shared_ptr<TextureDatabase> database, ClipRect area)
            : context(drawn), db(std::move(database)), state(*db->render), viewport(area) {}
    Context& context;
    const std::shared_ptr<TextureDatabase> db;
    InterfaceState state;
    ClipRect viewport; // the context's area

    struct Item {
        Element* element;
        Vector2f position; // border box top-left in context pixels (transforms not applied)
        float opacity;
        const Matrix4f* transform; // null for none; points into `transforms`
        ClipRect clip;
    };
    // A deque, because adding at its end leaves the existing elements in place. The Items point
    // into it, and a vector that grew would leave those pointers dangling.
    std::deque<Matrix4f> transforms;                // the frame's accumulated transforms
    std::vector<std::pair<int, Element*>> children; // scratch: an element's children by painting rank

    // Rectangles that don't meet come out inverted. Spans 0 to 10 and 20 to 30 give x0 20 and x1
    // 10, which Empty reports as empty.
    static ClipRect Intersect(const ClipRect& a, const ClipRect& b) {
        if (!a.active) {
            return b;
        }
        if (!b.active) {
            return a;
        }
        return {true, std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    }

    // The rectangle's bounds after the transform.
    static ClipRect Bounds(float x0, float y0, float x1, float y1, const Matrix4f* t) {
        if (!t) {
            return {true, x0, y0, x1, y1};
        }
        // Starts inside out so that the first corner sets all four sides. The result is upright: a
        // 10 by 10 square turned by 45 degrees gives bounds about 14.1 wide, so a clip made from
        // it is wider than the turned shape.
        ClipRect r{true, INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const Vector2f p : {Vector2f{x0, y0}, Vector2f{x1, y0}, Vector2f{x1, y1}, Vector2f{x0, y1}}) {
            const Vector2f q = t->Apply(p);
            r.x0 = std::min(r.x0, q.x), r.y0 = std::min(r.y0, q.y);
            r.x1 = std::max(r.x1, q.x), r.y1 = std::max(r.y1, q.y);
        }
        return r;
    }

    // An open drop-down box lies above everything else, as the pointer finds
    // it: the pass leaves it out where it stands and draws it last, clipped
    // by nothing but the context.
    Element* above = nullptr;
    std::optional<Item> above_item;

    void Run(ElementDocument& document) { Run(Item{&document, document.layout_.position, 1.0f, nullptr, {}}); }

    void RunAbove() {
        if (above_item) {
            above_item->clip = {};
            // The exchange empties above_item before the walk, so the box is drawn once. It enters
            // as the starting Item and not as someone's child, so the check against above doesn't
            // hold it back again.
            Run(*std::exchange(above_item, std::nullopt));
        }
    }

    // Walks depth first with its own stack. The last Item pushed is taken next, so an element's
    // whole subtree is painted before the sibling that follows it.
    void Run(const Item& start) {
        std::vector<Item> pending{start};
        while (!pending.empty()) {
            // Taken as a copy, since the pushes below may move the vector's storage and the Item
            // is changed on the way.
            Item item = pending.back();
            pending.pop_back();
            Element& e = *item.element;
            const LayoutBox& box = e.layout_;
            const ComputedValues& cv = e.computed_;
            // Skipping here drops the whole subtree, because the children are not pushed.
            if (!box.laid_out || cv.display == Style::Display::None) {
                continue;
            }
            // Opacity multiplies down the tree, so 0.5 inside 0.5 paints at 0.25. At zero nothing
            // below could show either, and the subtree is left out.
            item.opacity *= std::clamp(cv.opacity, 0.0f, 1.0f);
            if (item.opacity <= 0.0f) {
                continue;
            }
            if (box.has_transform) {
                const Vector2f p = item.position;
                // The transform works around the border box corner: move it to the origin,
                // transform, move back. For a scale of 2 at (100, 50), the point (110, 50) becomes
                // (10, 0), then (20, 0), then (120, 50). The parent's matrix stands on the left
                // and so applies afterwards.
                const Matrix4f own = Matrix4f::Translate(p.x, p.y) * box.transform * Matrix4f::Translate(-p.x, -p.y);
                transforms.push_back(item.transform ? *item.transform * own : own);
                item.transform = &transforms.back();
            }
            // A hidden element skips just its own painting. Its children are still visited, as
            // they may be visible themselves.
            if (cv.visibility == Style::Visibility::Visible) {
                Paint(item);
            }

            // Children in painting order: those in the flow, then the
            // positioned ones, then the element's own parts (scroll bars);
            // pushed in reverse.
            ClipRect inner = item.clip;
            if (box.clips) {
                // Children are clipped inside the borders and scroll bars; border is ordered top,
                // right, bottom, left. A box 100 wide at 0 with borders of 2 and a scroll bar of
                // 10 clips from 2 to 88. The max keeps a box narrower than its borders from
                // turning inside out.
                const float x0 = item.position.x + box.border[3], y0 = item.position.y + box.border[0];
                const float x1 = std::max(x0, item.position.x + box.size.x - box.border[1] - box.scrollbar_space.x);
                const float y1 = std::max(y0, item.position.y + box.size.y - box.border[2] - box.scrollbar_space.y);
                inner = Intersect(item.clip, Bounds(x0, y0, x1, y1, item.transform));
            }
            // Pushed in reverse: the element's own parts, then the
            // positioned children, then those in the flow, each kind
            // backwards.
            children.clear();
            for (const ElementPtr& child : e.children_) {
                Element* c = child.get();
                if (c->layout_.laid_out) {
                    children.push_back({!c->dom_element_                                   ? 2
                                        : c->computed_.position != Style::Position::Static ? 1
                                                                                           : 0,
                                        c});
                }
            }
            // One pass over the children for each rank keeps document order within a rank, without
            // sorting.
            for (int rank = 2; rank >= 0; rank--) {
                for (auto it = children.rbegin(); it != children.rend(); ++it) {
                    if (it->first != rank) {
                        continue;
                    }
                    Element* c = it->second;
                    // The element's own parts neither scroll with the content nor get the inner
                    // clip. Otherwise a scroll bar would move away, or be cut off by the space
                    // reserved for it.
                    const bool dom = rank != 2;
                    const ClipRect& clip = dom ? inner : item.clip;
                    // Tested before the empty clip check, so that a select clipped away entirely
                    // still has its box recorded for RunAbove. The box keeps the opacity and
                    // transform of its surroundings.
                    if (c == above) {
                        above_item =
                            Item{c,
                                 {item.position.x + c->layout_.position.x, item.position.y + c->layout_.position.y},
                                 item.opacity,
                                 item.transform,
                                 {}};
                        continue;
                    }
                    // Clips only get narrower further down, so nothing in this child's subtree
                    // could show.
                    if (clip.Empty()) {
                        continue;
                    }
                    // Scrolling is applied to the position alone: a child laid out at y 300 in a
                    // box scrolled by 120 is placed 180 below the box's top.
                    pending.push_back({c,
                                       {item.position.x + c->layout_.position.x - (dom ? box.scroll_offset.x : 0.0f),
                                        item.position.y + c->layout_.position.y - (dom ? box.scroll_offset.y : 0.0f)},
                                       item.opacity,
                                       item.transform,
                                       clip});
                }
            }
        }
    }

    // Whether the rectangle (relative to the element's border box) lies
    // wholly outside the element's clip or the context: its drawing would
    // show nothing.
    bool Outside(const Item& item, float x0, float y0, float x1, float y1) const {
        // The viewport is active, so the intersection is too and its sides can be compared.
        // Rectangles that merely touch at an edge count as outside.
        const ClipRect visible = Intersect(item.clip, viewport);
        const ClipRect r = Bounds(item.position.x + x0, item.position.y + y0, item.position.x + x1,
                                  item.position.y + y1, item.transform);
        return r.x1 <= visible.x0 || r.x0 >= visible.x1 || r.y1 <= visible.y0 || r.y0 >= visible.y1;
    }

    ElementGeometry& Cache(Element& e) {
        if (!e.geometry_) {
            e.geometry_ = std::make_unique<ElementGeometry>();
        }
        return *e.geometry_;
    }

    void Paint(const Item& item) {
        Element& e = *item.element;
        const LayoutBox& box = e.layout_;
        const ComputedValues& cv = e.computed_;

        if (e.tag_ == "#text") {
            PaintText(item, static_cast<ElementText&>(e));
            return;
        }
        // This skips the element's own painting, OnRender included. Run still visits its children,
        // which may reach beyond this box.
        if (Outside(item, 0.0f, 0.0f, box.size.x, box.size.y)) {
            return;
        }

        // The paint values double as the cache key. Opacity is part of the colours, so fading
        // rebuilds the geometry, while the position is not in the key and moving or scrolling
        // reuses it.
        BoxPaint paint;
        paint.size = box.size;
        paint.border = box.border;
        for (int i = 0; i < 4; i++) {
            paint.radii[i] = ResolveRadius(cv.border_radius[i], box.size);
            paint.border_colour[i] = WithOpacity(cv.border_color[i], item.opacity);
        }
        paint.background = WithOpacity(cv.background_color, item.opacity);
        const bool draws_box = paint.background.alpha > 0 ||
                               std::any_of(paint.border.begin(), paint.border.end(), [](float w) { return w > 0.0f; });
        // An element with nothing to draw gets no cache made for it. One that already has a cache
        // goes through, so its key and geometry follow the change.
        if (draws_box || e.geometry_) {
            ElementGeometry& g = Cache(e);
            if (!g.box_valid || !(g.box_key == paint)) {
                g.box.clear();
                GenerateBox(paint, g.box);
                g.box_key = paint;
                g.box_valid = true;
            }
            if (!g.box.empty()) {
                state.Use(item.transform, item.clip);
                state.Draw(g.box, 0, item.position);
            }
        }

        if (e.tag_ == "img" || e.tag_ == "svg") {
            PaintImage(item);
        }
        PaintOwn(item);
    }

    // An element class's own drawing, over its content box.
    struct OwnRenderer : ElementRenderer {
        OwnRenderer(Context& c, InterfaceState& s, const Item& i, Vector2f content)
                : context(c), state(s), item(i), content_offset(content) {}
        Vector2f GetContentOffset() const override { return content_offset; }
        void RenderGeometry(const Vertex* vertices, int num_vertices, const int* indices, int num_indices,
                            TextureHandle texture, const Vector2f& translation) override {
            if (num_vertices <= 0 || num_indices <= 0) {
                return;
            }
            // Set again for each call, since the element's geometry needs this Item's transform
            // and clip. The translation is passed on unchanged, in the same context pixels as
            // GetContentOffset.
            state.Use(item.transform, item.clip);
            state.ri.RenderGeometry(vertices, num_vertices, indices, num_indices, texture, translation);
        }
        // InterfaceState doesn't see a transform or scissor set directly through this interface,
        // so an element that changes them has to put them back.
        RenderInterface& GetRenderInterface() override { return state.ri; }
        Context& GetContext() override { return context; }
        Context& context;
        InterfaceState& state;
        const Item& item;
        Vector2f content_offset;
    };

    void PaintOwn(const Item& item) {
        Element& e = *item.element;
        const LayoutBox& box = e.layout_;
        const Vector2f content{box.size.x - box.border[1] - box.border[3] - box.padding[1] - box.padding[3],
                               box.size.y - box.border[0] - box.border[2] - box.padding[0] - box.padding[2]};
        if (e.own_content_size_ != content) {
            // A negative stored width means that no size has been recorded yet. The first size is
            // stored silently, and later changes call OnResize before the element draws.
            const bool heard = e.own_content_size_.x >= 0.0f;
            e.own_content_size_ = content;
            if (heard) {
                e.OnResize();
            }
        }
        OwnRenderer renderer(
            context, state, item,
            {item.position.x + box.border[3] + box.padding[3], item.position.y + box.border[0] + box.padding[0]});
        e.OnRender(renderer);
    }

    void PaintText(const Item& item, ElementText& text) {
        const TextSegments* segments = text.layout_state_.text.get();
        if (!segments || !segments->face || text.layout_.lines.empty()) {
            return;
        }
        // The lines' extent, with room for glyphs that reach past their
        // advances.
        float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        const float slack = segments->font_size;
        for (const LayoutBox::TextLine& line : text.layout_.lines) {
            x0 = std::min(x0, line.position.x - slack);
            x1 = std::max(x1, line.position.x + line.width + slack);
            y0 = std::min(y0, line.position.y - slack);
            y1 = std::max(y1, line.position.y + line.baseline + slack);
        }
        if (Outside(item, x0, y0, x1, y1)) {
            return;
        }
        ElementGeometry& g = Cache(text);
        const Colourb colour = WithOpacity(text.computed_.color, item.opacity);
        ElementGeometry::TextKey& key = g.text_key;
        const uint64_t font_generation = FontDatabase::GetGeneration();
        // The font generation is in the key because glyph places taken from an earlier atlas can't
        // be used with the new pages. The position is not, as it is given as the translation when
        // drawing.
        if (!g.text_valid || key.face != segments->face || key.size != segments->font_size ||
            key.letter_spacing != segments->letter_spacing || key.colour != colour ||
            key.font_generation != font_generation || !LinesEqual(key.lines, text.layout_.lines)) {
            key.face = segments->face;
            key.size = segments->font_size;
            key.letter_spacing = segments->letter_spacing;
            key.colour = colour;
            key.font_generation = font_generation;
            key.lines = text.layout_.lines;
            GenerateText(key, g.text);
            g.text_valid = true;
        }
        if (g.text.empty()) {
            return;
        }
        // Fetched after GenerateText, so that pages changed by its glyph lookups are uploaded
        // before the quads are drawn.
        const auto& pages = AtlasTextures(*db);
        state.Use(item.transform, item.clip);
        for (const auto& [page, geometry] : g.text) {
            if (page < static_cast<int>(pages.size()) && pages[page]) {
                state.Draw(geometry, pages[page]->handle, item.position);
            }
        }
    }

    void PaintImage(const Item& item) {
        Element& e = *item.element;
        const LayoutBox& box = e.layout_;
        const Vector2f origin{box.border[3] + box.padding[3], box.border[0] + box.padding[0]};
        const Vector2f size{box.size.x - box.border[1] - box.border[3] - box.padding[1] - box.padding[3],
                            box.size.y - box.border[0] - box.border[2] - box.padding[0] - box.padding[2]};
        const std::string source = e.GetAttribute<std::string>("src", "");
        // The negated comparisons turn away NaN as well as sizes of zero or less, which padding
        // and borders larger than the box can produce.
        if (source.empty() || !(size.x > 0.0f) || !(size.y > 0.0f)) {
            return;
        }
        TextureHandle texture = 0;
        if (e.tag_ == "img") {
            const TextureDatabase::Source& s = SourceTexture(*db, source);
            if (!s.loaded) {
                return;
            }
            texture = s.handle;
        } else if (!SvgTexture(e, source, size, texture)) {
            return;
        }
        ElementGeometry& g = Cache(e);
        const Colourb colour = WithOpacity(e.computed_.image_color, item.opacity);
        // The texture is not part of the key: the quad covers the whole of it, from 0 to 1, so a
        // newly rasterised svg can use the same geometry.
        if (!g.image_valid || g.image_size != size || g.image_colour != colour) {
            g.image.clear();
            g.image.AddRectangle(origin, size, colour, {0.0f, 0.0f}, {1.0f, 1.0f});
            g.image_size = size;
            g.image_colour = colour;
            g.image_valid = true;
        }
        state.Use(item.transform, item.clip);
        state.Draw(g.image, texture, item.position);
    }

    // The svg rasterised at its content size in whole pixels with the
    // element's colour as currentColor; made again when either changes.
    bool SvgTexture(Element& e, const std::string& source, Vector2f size, TextureHandle& texture) {
        ElementGeometry& g = Cache(e);
        const ElementDocument* document = e.GetOwnerDocument();
        const std::string path = ResolveAssetPath(document ? document->GetSourceURL() : std::string(), source);
        // The key holds whole pixels, so going from 24.1 to 24.4 keeps the texture. A side below
        // half a pixel becomes 0 and nothing is rasterised.
        const Vector2i pixels{WholePixels(size.x), WholePixels(size.y)};
        const Colourb current = e.computed_.color;
        // A handle means something only to the database that made it. If another one draws the
        // element now, or the old one is gone, the svg is rasterised again.
        const bool same_owner = g.svg_owner.lock() == db;
        if (!same_owner || g.svg_path != path || g.svg_pixels != pixels || g.svg_current_colour != current) {
            if (g.svg_loaded && same_owner) {
                state.ri.ReleaseTexture(g.svg_texture);
            }
            // The key is stored before the attempt, so an svg that fails isn't tried again each
            // frame, but only once its path, size, colour or database changes.
            g.svg_loaded = false;
            g.svg_owner = db;
            g.svg_path = path;
            g.svg_pixels = pixels;
            g.svg_current_colour = current;
            std::vector<uint8_t> rgba;
            if (!path.empty() && pixels.x > 0 && pixels.y > 0 &&
                RasteriseSvgFile(context.GetFileInterface(), path, pixels, current, rgba)) {
                g.svg_loaded = state.ri.GenerateTexture(g.svg_texture, rgba.data(), pixels);
            }
        }
        texture = g.svg_texture;
        return g.svg_loaded;
    }
};

// Draws either the topmost documents or the others, so a full frame takes one call for each value
// of topmost.
void Renderer::Render(Context& context, bool topmost) {
    if (context.textures_->render == nullptr) {
        return;
    }
    const Vector2i size = context.GetDimensions();
    RenderPass pass(context, context.textures_, {true, 0.0f, 0.0f, float(size.x), float(size.y)});
    // An open select's box belongs to the document of its select.
    const ElementFormControlSelect* select = context.open_select_;
    // The open box is held back only in the call that draws its select's document. In the other
    // call above stays null.
    const bool select_here = select != nullptr && select->GetOwnerDocument() != nullptr &&
                             select->GetOwnerDocument()->IsTopmost() == topmost;
    pass.above = select_here ? context.open_select_->GetSelectBox() : nullptr;
    // From the back to the front, as the pointer finds them.
    for (ElementDocument* document : context.GetDocumentOrder()) {
        if (document->IsTopmost() != topmost) {
            continue;
        }
        // The pass reads layout boxes and computed values directly, so the document has to be up
        // to date before Run.
        if (document->IsUpdateNeeded()) {
            document->UpdateDocument();
        }
        pass.Run(*document);
    }
    // Comes after all documents of this call, so that the box also covers those in front of its
    // own. It does nothing if the walk didn't meet the box.
    pass.RunAbove();
}

const std::shared_ptr<TextureDatabase>& Renderer::Textures(const Context& context) { return context.textures_; }

} // namespace detail

// The handle is taken out of the generated set as well as released, or the database's destructor
// would release it again.
GeneratedTexture::~GeneratedTexture() {
    if (const std::shared_ptr<detail::TextureDatabase> owner = owner_.lock()) {
        owner->generated.erase(handle_);
        owner->render->ReleaseTexture(handle_);
    }
}

// Makes the texture on first use and hands out the same handle while the same database asks. The
// first call also takes the branch below, since an empty owner differs from db.
bool GeneratedTexture::Get(ElementRenderer& renderer, TextureHandle& texture) {
    const std::shared_ptr<detail::TextureDatabase>& db = renderer.GetContext().textures_;
    const std::shared_ptr<detail::TextureDatabase> owner = owner_.lock();
    if (owner != db) {
        // Drawn by another context before: its texture goes back to it.
        if (owner) {
            owner->generated.erase(handle_);
            owner->render->ReleaseTexture(handle_);
        }
        owner_.reset();
        std::vector<uint8_t> rgba;
        Vector2i dimensions;
        // The checks run in this order so that the pixel count is confirmed before GenerateTexture
        // reads the data: 16 by 8 pixels need exactly 512 bytes. On failure the owner stays empty,
        // so the next call runs the generator again.
        if (!generator_ || !generator_(rgba, dimensions) || dimensions.x <= 0 || dimensions.y <= 0 ||
            rgba.size() != static_cast<size_t>(dimensions.x) * static_cast<size_t>(dimensions.y) * 4 ||
            !db->render->GenerateTexture(handle_, rgba.data(), dimensions)) {
            return false;
        }
        owner_ = db;
        db->generated.insert(handle_);
    }
    texture = handle_;
    return true;
}

} // namespace uiengine
