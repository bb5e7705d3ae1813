// The root element of every UI context: it wraps the context's engine
// document, owns and destroys its children, and records the element that
// last had the focus.
#pragma once

#include "tolvakui/core/ui_element.hpp"

namespace uiengine {
class ElementDocument;
}

namespace tolvakui {

class Document : public Element {
public:
    Document(ResourceId resource_id, uiengine::ElementDocument* document);
    ~Document() override;

    // On an update that a focus report waits for: records the context's
    // focused element.
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Document"; }

    // A focus report waits for the Document's next update.
    void report_focused_element();
    // Forgets the element wherever a record points at it.
    void report_removed_element(Element* element);
    Element* get_focused_element_record() const { return focused_element; }

private:
    Element* focused_element = nullptr;
    Element* hovered_element = nullptr;
    bool focus_update_pending = false;
};

} // namespace tolvakui
