// Layout of documents: what the document, the style engine and the
// geometry queries call.
#pragma once

#include "uiengine/element_document.hpp"

namespace uiengine {

class LayoutEngine {
public:
    // Lays out what changed in `document` for a viewport of that size in
    // pixels.
    static void Layout(ElementDocument& document, Vector2f viewport);
    // The element's own layout inputs changed (its values, text or
    // children): it and its ancestors lay out again.
    static void MarkDirty(Element& element);
    // Every element of the tree under `root` lays out again.
    static void MarkSubtreeDirty(Element& root);
    // Whether an element with values `b` instead of `a` lays out
    // differently.
    static bool LayoutChanged(const ComputedValues& a, const ComputedValues& b);
    // Creates or removes the element's scroll-bar elements for its
    // overflow.
    static void SyncScrollbars(Element& element);
    // Places the slider parts of an element's bars for its scroll offset.
    static void PlaceSliders(Element& element);
    // The transform matrix for the element's transform and box.
    static void UpdateTransform(Element& element);
};

} // namespace uiengine
