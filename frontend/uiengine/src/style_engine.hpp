// The cascade: rule matching and computed values for a document's dirty
// elements.
#pragma once

#include <vector>

#include "uiengine/element_document.hpp"

namespace uiengine {

class StyleEngine {
public:
    // Restyles every element whose flags say so (all of them when
    // `restyle_all`), walking the tree without recursion.
    static void Update(ElementDocument& document, const StyleSheetIndex& index, bool restyle_all);

private:
    // Re-matches `element`; true when its matched rules changed.
    static bool Match(Element& element, const StyleSheetIndex& index, const AncestorFilter& ancestors,
                      std::vector<uint32_t>& candidates);
    // The computed values of an element from its parent's, its matched
    // rules and its local properties.
    static void Build(const Element& element, const Element* parent, const StyleSheetIndex& index, float dp_ratio,
                      ComputedValues& values);
    // Stores new values and tells layout what changed; returns whether the
    // inherited part changed.
    static bool Store(Element& element, const ComputedValues& values);
};

} // namespace uiengine
