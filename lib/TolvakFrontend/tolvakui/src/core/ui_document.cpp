/*
 * Keeps a document's record of the focused and hovered elements in step with the UI. A focus
 * report only raises a flag and queues an update; the context is asked for the focused element
 * when that update arrives, so several reports before it cost one query. Removed elements must be
 * reported, or the raw pointers kept here would dangle.
 */
#include "tolvakui/core/ui_document.hpp"

#include "uiengine/element_document.hpp"

namespace tolvakui {

Document::Document(ResourceId resource_id, uiengine::ElementDocument* document) : Element(resource_id, document) {
    // Unlike a plain wrapper, the Document owns and destroys its children.
    shim = false;
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    events_enabled = event_bit(EventType::Focus) | event_bit(EventType::Update) | event_bit(EventType::Navigate);
}

Document::~Document() = default;

void Document::process_event(const Event& event) {
    if (event.type != EventType::Update || !focus_update_pending) {
        return;
    }
    // With nothing focused, the last focused element is kept.
    if (Element* focused = get_current_context().get_focused_element()) {
        focused_element = focused;
    }
    focus_update_pending = false;
}

void Document::report_focused_element() {
    if (!focus_update_pending) {
        focus_update_pending = true;
        queue_update();
    }
}

void Document::report_removed_element(Element* element) {
    if (focused_element == element) {
        focused_element = nullptr;
    }
    if (hovered_element == element) {
        hovered_element = nullptr;
    }
}

} // namespace tolvakui
