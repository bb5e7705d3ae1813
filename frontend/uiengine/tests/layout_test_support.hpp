// Helpers shared by the layout tests: a face whose every glyph has the same
// advance, and a context holding one document built from a sheet and
// markup.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "uiengine/font.hpp"

namespace uiengine::test {

// Every glyph is half the font size wide; ascent 0.8 and descent 0.2 of
// the size; no kerning.
class FixedFace : public FontFace {
public:
    explicit FixedFace(std::string family = "Fixed") : FontFace(std::move(family), Style::FontStyle::Normal, 400) {}
    bool HasGlyph(char32_t) const override { return true; }
    float GetAdvance(char32_t, float size) const override { return size / 2; }
    float GetKerning(char32_t, char32_t, float) const override { return 0.0f; }
    FontMetrics GetMetrics(float size) const override { return {size * 0.8f, size * 0.2f, 0.0f}; }
    bool RenderGlyph(char32_t, float, Bitmap&) const override { return false; }
};

// One document in a context of the given size and pixel ratio, made with
// the given platform services.
struct Page {
    Context context;
    ElementDocument* document = nullptr;

    Page(const std::string& sheet, const std::string& markup, Vector2i size = {800, 600}, float ratio = 1.0f)
            : Page(Platform{}, sheet, markup, size, ratio) {}
    Page(const Platform& platform, const std::string& sheet, const std::string& markup, Vector2i size = {800, 600},
         float ratio = 1.0f)
            : context("page", {}, platform) {
        context.SetDimensions(size);
        context.SetDensityIndependentPixelRatio(ratio);
        document = context.CreateDocument();
        document->SetStyleSheetContainer(Sheet(sheet));
        document->SetInnerRML(markup);
        context.Update();
    }
    Element* operator[](const std::string& id) const { return FindById(document, id); }
};

// An element's border box in context pixels.
inline Rectanglef BorderBox(const Element& e) {
    return {{e.GetAbsoluteLeft(), e.GetAbsoluteTop()}, {e.GetOffsetWidth(), e.GetOffsetHeight()}};
}

} // namespace uiengine::test
