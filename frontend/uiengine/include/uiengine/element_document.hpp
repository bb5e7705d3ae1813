// A document: the root element of one tree, with the style-sheet container
// its elements are styled by. Documents are made by a context.
#pragma once

#include <memory>
#include <string>

#include "uiengine/element.hpp"
#include "uiengine/style_sheet.hpp"

namespace uiengine {

// How a shown document takes input: a modal document keeps pointer input
// and focus from the documents behind it.
enum class ModalFlag : uint8_t {
    None,
    Modal
};
// Where the focus goes when a document is shown: nowhere new, or to the
// first element in tab order with the "autofocus" attribute (the document
// itself when there is none).
enum class FocusFlag : uint8_t {
    None,
    Auto
};

class ElementDocument : public Element {
public:
    explicit ElementDocument(Context* context, std::string tag = "body");
    ~ElementDocument() override;

    Context* GetDocumentContext() const { return context_; }

    // The location the document's relative resource paths resolve against
    // (a folder path ending in a separator, or a file in that folder).
    void SetSourceURL(std::string url) { source_url_ = std::move(url); }
    const std::string& GetSourceURL() const { return source_url_; }

    // An element of `tag` made by the instancer registered for it (a plain
    // element otherwise), owned by this document but not yet in its tree.
    ElementPtr CreateElement(const std::string& tag);
    ElementPtr CreateTextNode(const std::string& text);

    // The container this document's elements are styled by; replacing it
    // restyles the whole document at the next update.
    void SetStyleSheetContainer(std::shared_ptr<StyleSheetContainer> container);
    const std::shared_ptr<StyleSheetContainer>& GetStyleSheetContainer() const { return style_sheet_; }

    // Brings computed styles up to date for every element whose matching or
    // inputs changed, then lays out what changed.
    void UpdateDocument();
    // Whether styles or layout changed since the last update (or the
    // context's size, or the registered fonts).
    bool IsUpdateNeeded() const;
    // Marks every element's style dirty (the pixel ratio changed).
    void DirtyAllStyles();
    // Lays every element out again at the next update.
    void DirtyLayout();

    // The density-independent pixel ratio of the document's context (1
    // without a context).
    float GetDensityIndependentPixelRatio() const;

    // Shows the document (its visibility becomes visible) with the given
    // input and focus behaviour. Documents are shown when they are made.
    void Show(ModalFlag modal = ModalFlag::None, FocusFlag focus = FocusFlag::Auto);
    // Hides the document; an element of it loses the focus.
    void Hide();
    // Puts the document in front of its context's other documents.
    void PullToFront();
    bool IsModal() const { return modal_; }

    // A topmost document is drawn by the context's RenderTopmost, after
    // whatever the host draws over the ordinary documents, and never by
    // Render.
    void SetTopmost(bool topmost) { topmost_ = topmost; }
    bool IsTopmost() const { return topmost_; }

    // Boxes moved outside a layout pass (a transform changed, or the scroll
    // offset of an element that does not clip): the hit tests make their
    // bounds again.
    void DirtyHitBounds() { hit_bounds_valid_ = false; }

private:
    friend class Context;

    std::shared_ptr<StyleSheetContainer> style_sheet_;
    // The index the elements' matched rules refer to.
    std::shared_ptr<const StyleSheetIndex> styled_index_;
    bool restyle_all_ = true;
    bool updating_ = false;
    Vector2f layout_viewport_{-1.0f, -1.0f};
    uint64_t layout_font_generation_ = 0;
    Context* context_;
    std::string source_url_;
    bool modal_ = false;
    bool topmost_ = false;
    bool hit_bounds_valid_ = false; // the elements' hit bounds fit their boxes
};

} // namespace uiengine
