/*
 * Keeps the element tree and records which parts of it need restyling. Each element owns its
 * children, with DOM children stored ahead of the non-DOM ones that controls build for themselves.
 * Changes to attributes, classes and pseudo-classes are checked against the document's style sheet
 * index, and an element is marked dirty only when some rule could react. The marks also set a flag
 * on the ancestors, so that dirty elements can be reached from the root. Tree walks use explicit
 * stacks instead of recursion, so depth is not bound by the call stack.
 */
#include <algorithm>
#include <sstream>

#include "event_dispatcher.hpp"
#include "markup.hpp"
#include "render_engine.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/property_parser.hpp"

namespace uiengine {

// tag_atom_ is computed from tag_, so tag_ must be declared first in the class, since members are
// initialized in declaration order.
Element::Element(std::string tag) : tag_(std::move(tag)), tag_atom_(GetAtom(tag_)) {}

Element::~Element() {
    EventDispatcher::ElementDestroyed(this);
    // A document is excluded because its ElementDocument part is already destroyed when this base
    // destructor runs, so it can't be asked for its context.
    if (owner_document_ && owner_document_ != this) {
        if (Context* context = owner_document_->GetDocumentContext()) {
            context->OnElementGone(this);
        }
    }
    // Children are taken apart here without recursion, so that a tree of
    // any depth can be destroyed.
    std::vector<ElementPtr> pending;
    for (ElementPtr& child : children_) {
        pending.push_back(std::move(child));
    }
    children_.clear();
    while (!pending.empty()) {
        ElementPtr element = std::move(pending.back());
        pending.pop_back();
        for (ElementPtr& child : element->children_) {
            pending.push_back(std::move(child));
        }
        // Emptied before `element` goes out of scope, so its own destructor finds no children and
        // the nesting stays one level deep.
        element->children_.clear();
    }
}

Context* Element::GetContext() const { return owner_document_ ? owner_document_->GetDocumentContext() : nullptr; }

void Element::SetOwnerDocument(ElementDocument* document) {
    std::vector<Element*> pending{this};
    while (!pending.empty()) {
        Element* e = pending.back();
        pending.pop_back();
        // The walk covers the whole subtree, non-DOM children included. The document passed in
        // does not become its own owner here.
        if (e != document) {
            e->owner_document_ = document;
        }
        for (const ElementPtr& child : e->children_) {
            pending.push_back(child.get());
        }
    }
}

Element* Element::AppendChild(ElementPtr child, bool dom_element) {
    if (!child) {
        return nullptr;
    }
    Element* raw = child.get();
    raw->parent_ = this;
    raw->dom_element_ = dom_element;
    if (dom_element) {
        // Inserted just before the non-DOM children. With two DOM children and one non-DOM child,
        // the new one lands at index 2 and the non-DOM child moves to 3.
        children_.insert(children_.end() - num_non_dom_children_, std::move(child));
    } else {
        children_.push_back(std::move(child));
        num_non_dom_children_++;
    }
    raw->SetOwnerDocument(owner_document_);
    raw->DirtyStyle(true);
    DirtyLayout();
    // Called last, with the child fully linked, because an override may move it elsewhere, as the
    // select does with its options.
    if (dom_element) {
        OnChildAdd(raw);
    }
    return raw;
}

ElementPtr Element::RemoveChild(Element* child) {
    const auto it =
        std::find_if(children_.begin(), children_.end(), [child](const ElementPtr& c) { return c.get() == child; });
    if (it == children_.end()) {
        return nullptr;
    }
    // The context is told while the child is still linked, so parent and document pointers can
    // still be followed from it.
    if (Context* context = GetContext()) {
        context->OnSubtreeRemoved(child);
    }
    ElementPtr removed = std::move(*it);
    children_.erase(it);
    if (!removed->dom_element_) {
        num_non_dom_children_--;
    }
    removed->parent_ = nullptr;
    // Clears the owner through the whole subtree, so the detached elements no longer reach the
    // context. Ownership passes to the caller, and dropping the result destroys them.
    removed->SetOwnerDocument(nullptr);
    DirtyLayout();
    // Nothing else changes: no selector looks at siblings.
    return removed;
}

int Element::GetNumChildren(bool include_non_dom_elements) const {
    return static_cast<int>(children_.size()) - (include_non_dom_elements ? 0 : num_non_dom_children_);
}

Element* Element::GetChild(int index) const {
    // Indexes from GetNumChildren() upward reach the non-DOM children. Anything out of range, -1
    // included, gives null.
    return index >= 0 && index < static_cast<int>(children_.size()) ? children_[index].get() : nullptr;
}

Element* Element::GetElementById(const std::string& id) {
    std::vector<Element*> pending{this};
    while (!pending.empty()) {
        Element* e = pending.back();
        pending.pop_back();
        if (e->id_ == id) {
            return e;
        }
        // Reverse order on the stack makes this a depth-first search in document order, so the
        // first of several equal ids is found. The element itself is tested too.
        for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it) {
            pending.push_back(it->get());
        }
    }
    return nullptr;
}

void Element::SetInnerRML(std::string_view rml) {
    const int dom_children = GetNumChildren();
    std::vector<ElementPtr> non_dom;
    // The non-DOM children sit at the end of the list and are set aside, so a control keeps its
    // inner parts when its markup is replaced.
    for (int i = dom_children; i < static_cast<int>(children_.size()); i++) {
        non_dom.push_back(std::move(children_[i]));
    }
    children_.resize(dom_children);
    // Destroyed here, iteratively.
    {
        // The old children are handed to a temporary element whose destructor takes them apart
        // without recursion.
        Element holder("#removed");
        holder.children_ = std::move(children_);
    }
    // Put back before parsing, since AppendChild places new DOM children relative to them using
    // num_non_dom_children_.
    children_ = std::move(non_dom);
    DirtyLayout();
    ParseMarkup(*this, rml);
}

// --- Attributes ---------------------------------------------------------------

void Element::SetId(const std::string& id) { SetAttribute("id", Variant(id)); }

void Element::SetAttribute(const std::string& name, Variant value) {
    ElementAttributes changed;
    changed.emplace(name, value);
    // Stored before the notification, so an override of OnAttributeChange that reads the attribute
    // sees the new value.
    attributes_[name] = std::move(value);
    OnAttributeChange(changed);
}

const Variant* Element::GetAttribute(std::string_view name) const {
    const auto it = attributes_.find(name);
    return it == attributes_.end() ? nullptr : &it->second;
}

void Element::RemoveAttribute(const std::string& name) {
    const auto it = attributes_.find(name);
    if (it == attributes_.end()) {
        return;
    }
    attributes_.erase(it);
    ElementAttributes changed;
    // Removal is reported as an empty Variant, which is how the "disabled" branch of
    // OnAttributeChange tells it from setting.
    changed.emplace(name, Variant());
    OnAttributeChange(changed);
}

void Element::SetAttributes(const ElementAttributes& attributes) {
    for (const auto& [name, value] : attributes) {
        attributes_[name] = value;
    }
    // The whole batch is stored first and reported once. Attributes not named in the argument keep
    // their values.
    if (!attributes.empty()) {
        OnAttributeChange(attributes);
    }
}

bool Element::GetIntrinsicDimensions(Vector2f&) { return false; }
void Element::OnRender(ElementRenderer&) {}
void Element::OnResize() {}
void Element::OnPropertyChange(const std::vector<PropertyId>&) {}

void Element::OnAttributeChange(const ElementAttributes& changed_attributes) {
    for (const auto& [name, value] : changed_attributes) {
        if (name == "id") {
            const std::string previous = id_;
            id_ = value.Get<std::string>();
            id_atom_ = GetAtom(id_);
            if (previous != id_) {
                // Both names are reported, because rules for the old id may stop matching and
                // rules for the new one may start.
                FeatureChanged(Feature::Id, previous);
                FeatureChanged(Feature::Id, id_);
            }
        } else if (name == "class") {
            std::vector<std::string> previous = std::move(classes_);
            classes_.clear();
            std::istringstream words(value.Get<std::string>());
            for (std::string word; words >> word;) {
                if (std::find(classes_.begin(), classes_.end(), word) == classes_.end()) {
                    classes_.push_back(word);
                }
            }
            UpdateClassAtoms();
            // Only the difference is reported. Going from "b c" to "a b a" leaves the classes a
            // and b and reports c as removed and a as added. Repeated words are stored once.
            for (const std::string& c : previous) {
                if (!IsClassSet(c)) {
                    FeatureChanged(Feature::Class, c);
                }
            }
            for (const std::string& c : classes_) {
                if (std::find(previous.begin(), previous.end(), c) == previous.end()) {
                    FeatureChanged(Feature::Class, c);
                }
            }
        } else {
            if (name == "disabled") {
                // Any element carrying the attribute is :disabled.
                SetPseudoClass("disabled", !value.IsEmpty());
            } else if (name == "src" && (tag_ == "img" || tag_ == "svg")) {
                // The natural size may change with the picture.
                DirtyLayout();
            }
            FeatureChanged(Feature::Attribute, name);
        }
    }
}

void Element::SetClass(const std::string& name, bool activate) {
    const auto it = std::find(classes_.begin(), classes_.end(), name);
    // Nothing to do when the class is already in the wanted state. Past this point, `it` is valid
    // whenever the class is being removed.
    if (activate == (it != classes_.end()) || name.empty()) {
        return;
    }
    if (activate) {
        classes_.push_back(name);
    } else {
        classes_.erase(it);
    }
    UpdateClassAtoms();
    // Written straight into the map, not through SetAttribute, which would parse the class list
    // again.
    attributes_["class"] = Variant(GetClassNames());
    FeatureChanged(Feature::Class, name);
}

void Element::UpdateClassAtoms() {
    class_atoms_.clear();
    for (const std::string& c : classes_) {
        class_atoms_.push_back(GetAtom(c));
    }
}

bool Element::IsClassSet(std::string_view name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

void Element::SetClassNames(const std::string& names) { SetAttribute("class", Variant(names)); }

std::string Element::GetClassNames() const {
    std::string out;
    for (const std::string& c : classes_) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += c;
    }
    return out;
}

void Element::SetPseudoClass(std::string_view name, bool activate) {
    const PseudoClassMask bit = GetPseudoClassBit(name);
    if (bit == 0 || activate == ((pseudo_classes_ & bit) != 0)) {
        return;
    }
    // Toggling is enough, because the check above leaves only the case where the bit differs from
    // the wanted state. Unknown names have bit 0 and are ignored.
    pseudo_classes_ ^= bit;
    PseudoFeatureChanged(bit);
}

bool Element::IsPseudoClassSet(std::string_view name) const {
    const PseudoClassMask bit = GetPseudoClassBit(name);
    return bit != 0 && (pseudo_classes_ & bit) != 0;
}

bool Element::Focus() {
    Context* context = GetContext();
    const Element* top = this;
    while (top->parent_) {
        top = top->parent_;
    }
    // Focus needs a live place in the tree: the topmost ancestor must be the owner document and a
    // context must exist.
    if (!context || top != owner_document_) {
        return false;
    }
    return context->SetFocus(this);
}

void Element::Blur() {
    Context* context = GetContext();
    if (context && context->focus_ == this) {
        context->SetFocus(nullptr);
        // Unless a blur listener moved the focus on.
        if (!context->focus_) {
            context->key_anchor_ = parent_;
        }
    }
}

Element* Element::GetFocusLeafNode() {
    Context* context = GetContext();
    if (context && context->focus_) {
        // Climbs from the focused element. If this element is on that path, the focused one is
        // returned, otherwise the element itself.
        for (const Element* e = context->focus_; e; e = e->parent_) {
            if (e == this) {
                return context->focus_;
            }
        }
    }
    return this;
}

// --- Properties -----------------------------------------------------------------

void Element::SetProperty(PropertyId id, const Property& property) {
    if (id == PropertyId::Invalid || id >= PropertyId::Count) {
        return;
    }
    const Property* existing = local_properties_.GetProperty(id);
    // Setting an equal value is dropped here, which avoids a needless restyle.
    if (existing && *existing == property) {
        return;
    }
    local_properties_.SetProperty(id, property);
    DirtyValues();
}

bool Element::SetProperty(std::string_view name, std::string_view value) {
    PropertyDictionary parsed;
    if (!StyleSheetSpecification::ParsePropertyDeclaration(parsed, name, value)) {
        return false;
    }
    // One declaration can yield several properties, and each goes through the check for unchanged
    // values. A declaration that fails to parse changes nothing.
    for (const auto& [id, property] : parsed.GetProperties()) {
        SetProperty(id, property);
    }
    return true;
}

void Element::RemoveProperty(PropertyId id) {
    if (local_properties_.GetProperty(id)) {
        local_properties_.RemoveProperty(id);
        DirtyValues();
    }
}

void Element::AddEventListener(const std::string& event, EventListener* listener, bool in_capture_phase) {
    if (!listener) {
        return;
    }
    // The listener is stored as a raw pointer, and adding the same one twice stores two entries.
    // RemoveEventListener takes out one entry per call, and event name and phase must match as
    // well.
    listeners_.push_back({event, listener, in_capture_phase});
    listener->OnAttach(this);
}

void Element::RemoveEventListener(const std::string& event, EventListener* listener, bool in_capture_phase) {
    const auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const ListenerEntry& e) {
        return e.listener == listener && e.event == event && e.in_capture_phase == in_capture_phase;
    });
    if (it != listeners_.end()) {
        // Erased before OnDetach, so the list no longer holds the pointer if the listener destroys
        // itself in that call.
        listeners_.erase(it);
        listener->OnDetach(this);
    }
}

// --- Style invalidation -----------------------------------------------------------

void Element::PropagateDirtyUp() {
    // The climb stops at the first ancestor already flagged, relying on the rule that a flagged
    // element's ancestors are flagged too. Code that clears child_dirty must keep that rule, or
    // later changes below would not be reported to the root.
    for (Element* p = parent_; p && !p->style_.child_dirty; p = p->parent_) {
        p->style_.child_dirty = true;
    }
}

void Element::DirtyStyle(bool descendants) {
    style_.definition_dirty = true;
    style_.values_dirty = true;
    // The flag is only added to here, so a later change limited to the element can't cancel a
    // pending restyle of its subtree.
    style_.subtree_definition_dirty = style_.subtree_definition_dirty || descendants;
    PropagateDirtyUp();
}

void Element::DirtyValues() {
    style_.values_dirty = true;
    PropagateDirtyUp();
}

const StyleSheetIndex* Element::GetTreeIndex() const {
    if (!owner_document_) {
        return nullptr;
    }
    const Element* top = this;
    while (top->parent_) {
        top = top->parent_;
    }
    // Null for a detached subtree or a document without a sheet. Callers then mark just the
    // element itself, without touching its ancestors.
    if (top != owner_document_ || !owner_document_->GetStyleSheetContainer()) {
        return nullptr;
    }
    return &owner_document_->GetStyleSheetContainer()->GetIndex();
}

void Element::FeatureChanged(Feature kind, const std::string& name) {
    const StyleSheetIndex* index = GetTreeIndex();
    if (!index) {
        // Outside a document's tree: styled in full once it is appended.
        style_.definition_dirty = true;
        return;
    }
    const auto& features = kind == Feature::Class ? index->classes
                           : kind == Feature::Id  ? index->ids
                                                  : index->attributes;
    const auto it = features.find(name);
    // A name found in no rule costs nothing more. Otherwise the stored flag decides whether
    // descendants are restyled along with the element.
    if (it != features.end()) {
        DirtyStyle(it->second);
    }
}

void Element::PseudoFeatureChanged(PseudoClassMask bits) {
    const StyleSheetIndex* index = GetTreeIndex();
    if (!index) {
        style_.definition_dirty = true;
        return;
    }
    // The first mask tells whether any rule uses the pseudo-class, the second whether a change
    // must reach the descendants too.
    if (index->pseudo_any & bits) {
        DirtyStyle((index->pseudo_ancestor & bits) != 0);
    }
}

ElementText::ElementText(std::string text) : Element("#text"), text_(std::move(text)) {}

void ElementText::SetText(std::string text) {
    if (text != text_) {
        text_ = std::move(text);
        // The counter moves with each real change of the text, so a result computed for an earlier
        // generation can be recognized as stale.
        layout_state_.text_generation++;
        DirtyLayout();
    }
}

} // namespace uiengine
