/*
 * Ties each UI element to a node of the engine's document tree and keeps the two trees in step. A
 * new element creates its node, hands it to the parent's node and registers itself with the
 * parent, while a wrapper only points at an existing node. Property changes go to both the node
 * and the Style base, and destruction runs through the context's resources, children first.
 */
#include "tolvakui/core/ui_element.hpp"

#include <utility>

#include "uiengine/element_document.hpp"

namespace tolvakui {

Element::Element(ResourceId resource_id, Element* parent_element, std::uint32_t events_enabled_mask,
                 std::string_view tag, bool takes_text)
        : Style(resource_id), can_set_text(takes_text) {
    base_owning = get_current_context().get_document()->CreateElement(std::string{tag});
    // With a parent, the parent's node takes over ownership and base_owning is left empty, which
    // the destructor later reads as attached. Without one, base_owning keeps the node alive.
    if (parent_element != nullptr) {
        base = parent_element->base->AppendChild(std::move(base_owning), true);
        parent_element->add_child(this);
        parent = parent_element;
    } else {
        base = base_owning.get();
    }
    set_display(Display::Block);
    // Needs base, since set_property writes to the node first.
    set_property(uiengine::PropertyId::BoxSizing,
                 uiengine::Property(uiengine::Variant(static_cast<int>(uiengine::Style::BoxSizing::BorderBox)),
                                    uiengine::Unit::KEYWORD));
    events_enabled = events_enabled_mask;
}

Element::Element(ResourceId resource_id, uiengine::Element* wrapped) : Style(resource_id), base(wrapped), shim(true) {}

Element::~Element() {
    // A wrapper owns neither its node nor its children.
    if (shim) {
        return;
    }
    if (!children.empty()) {
        ContextId context = get_current_context();
        // Emptying the member first lets the loop walk a list that no child's destruction can
        // change.
        const std::vector<Element*> dying = std::exchange(children, {});
        for (Element* child : dying) {
            context.destroy_resource(child);
        }
    }
    // An attached engine element belongs to its parent node; one that never
    // was attached goes with base_owning.
    if (base_owning == nullptr && base != nullptr) {
        if (uiengine::Element* parent_node = base->GetParentNode()) {
            parent_node->RemoveChild(base);
        }
    }
}

void Element::set_property(uiengine::PropertyId property_id, const uiengine::Property& property) {
    base->SetProperty(property_id, property);
    Style::set_property(property_id, property);
}

void Element::remove_property(uiengine::PropertyId property_id) {
    base->RemoveProperty(property_id);
    Style::remove_property(property_id);
}

void Element::add_child(Element* child) {
    if (can_set_text) {
        return;
    }
    children.push_back(child);
    // A wrapper's destructor skips its children, so the context is told of them instead.
    if (shim) {
        get_current_context().add_loose_element(child);
    }
}

void Element::clear_children() {
    if (children.empty()) {
        return;
    }
    ContextId context = get_current_context();
    const std::vector<Element*> dying = std::exchange(children, {});
    for (Element* child : dying) {
        context.destroy_resource(child);
    }
}

void Element::handle_event(const Event& event) { process_event(event); }

void Element::queue_update() { get_current_context().queue_element_update(resource_id); }

void Element::set_id(const std::string& new_id) {
    id = new_id;
    base->SetId(id);
}

} // namespace tolvakui
