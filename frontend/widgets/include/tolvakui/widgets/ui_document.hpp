// The root element of every UI context: it wraps the context's engine
// document, owns and destroys its children, records the element that last
// had the focus and the focusable element the pointer last hovered, and is
// the outermost navigation container. Arrow keys move the focus over the
// tree of navigation containers that widgets declare: up from the focused
// element until a container takes the move, to the entry of that container,
// then down into the entry until an element that takes the focus.
//
// TolvakRml holds the tab-order search over plain engine elements that the
// UI runtime uses to find the "autofocus" element.
#pragma once

#include <cstdint>

#include "tolvakui/widgets/ui_element.hpp"

namespace uiengine {
class ElementDocument;
}

namespace tolvakui {

class Document : public Element {
public:
    Document(ResourceId resource_id, uiengine::ElementDocument* document);
    ~Document() override;

    // An arrow keydown in the bubble phase moves the focus; true when the
    // key was taken (its propagation is stopped then).
    bool handle_navigation_event(uiengine::Event& event) override;
    // On an update that a focus report waits for: records the context's
    // focused element.
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Document"; }

    // A focus report waits for the Document's next update.
    void report_focused_element();
    // Recorded when the element takes the focus.
    void report_hovered_element(Element* element);
    // Forgets the element wherever a record points at it.
    void report_removed_element(Element* element);
    Element* get_focused_element_record() const { return focused_element; }
    Element* get_hovered_element_record() const { return hovered_element; }

    // Stands for another engine document from now on (a context whose
    // document was loaded after it was made).
    void rebind_document(uiengine::ElementDocument* document);

private:
    Element* focused_element = nullptr;
    Element* hovered_element = nullptr;
    bool focus_update_pending = false;
};

// One arrow-key move.
class TolvakNav {
public:
    TolvakNav(Element* from, NavDirection direction);

    // Of the candidates, the one wholly beyond `leaving` in the move's
    // direction nearest to it; null when there is none.
    Element* get_element_in_nav_direction(Element* leaving, const std::vector<Element*>& candidates) const;
    // Climbs from the element until a container takes the move; the
    // Document itself when none does. Throws std::runtime_error when an
    // element is missing from its container's list.
    Element* unwind_nav_in_direction(Element* element, std::int32_t keep_index) const;
    // Descends into the target until an element without entries; null when
    // a container holds only the element the move started from.
    Element* dive_nav_from_direction(Element* target) const;

    Element* from;
    std::int32_t step;
    NavigationType axis;
    NavDirection direction;
};

namespace TolvakRml {
// 0 the element takes the focus, 1 it does not but its children may, 2
// neither (not visible, or focus none).
int CanFocusElement(uiengine::Element* element);
uiengine::Element* SearchFocusSubtree(uiengine::Element* element, bool forward);
// The next element in tab order from `element`, wrapping around its
// document; null when none takes the focus.
uiengine::Element* FindNextTabElement(uiengine::Element* element, bool forward);
} // namespace TolvakRml

} // namespace tolvakui
