// The element tree. An Element has a tag, attributes (id and class among
// them), pseudo-class states, local properties, and children in order: DOM
// children first, then non-DOM children (parts an element makes for itself,
// such as scroll bars), which selectors match like any other child but
// which the markup and the DOM child count do not see. Styles are computed
// by the owning document when it updates, only for elements whose matching
// or inputs changed since the last update.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uiengine/computed_values.hpp"
#include "uiengine/event.hpp"
#include "uiengine/layout_box.hpp"
#include "uiengine/property.hpp"
#include "uiengine/selector.hpp"
#include "uiengine/types.hpp"

namespace uiengine {

class Context;
class Element;
class ElementDocument;
class ElementInstancer;
class EventDispatcher;
class LayoutEngine;
class Navigation;
struct StyleSheetIndex;
class ElementRenderer;
class StyleEngine;
namespace detail {
class Layouter;
struct ElementGeometry;
struct RenderPass;
bool ReplacedNaturalSize(const Element& element, Vector2f& size);
bool IsReplacedTag(const Element& element);
} // namespace detail

using ElementPtr = std::unique_ptr<Element>;
using ElementAttributes = std::map<std::string, Variant, std::less<>>;

// Receives the events of the elements it is added to (event.hpp tells the
// phases).
class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void ProcessEvent(Event& event) = 0;
    virtual void OnAttach(Element* element) {}
    virtual void OnDetach(Element* element) {}
};

class Element {
public:
    explicit Element(std::string tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // --- Tree -------------------------------------------------------------
    const std::string& GetTagName() const { return tag_; }
    Element* GetParentNode() const { return parent_; }
    ElementDocument* GetOwnerDocument() const { return owner_document_; }
    Context* GetContext() const;

    // Appends `child` (a DOM child, or a non-DOM child after every other
    // child) and returns it; null for a null child.
    Element* AppendChild(ElementPtr child, bool dom_element = true);
    // Takes `child` out of this element; null when it is not a child.
    ElementPtr RemoveChild(Element* child);
    // The number of DOM children, or of all children.
    int GetNumChildren(bool include_non_dom_elements = false) const;
    // Child `index` counting DOM children first, then non-DOM ones; null
    // when out of range.
    Element* GetChild(int index) const;
    bool IsDomElement() const { return dom_element_; }
    // The first element of this element's subtree (itself included, in
    // document order) with that id; null when there is none.
    Element* GetElementById(const std::string& id);

    // Replaces the DOM children with those the markup describes (text,
    // entities &amp; &lt; &gt; &quot;, elements with attributes, <br />).
    // Markup that does not parse is kept as text.
    void SetInnerRML(std::string_view rml);

    // --- Id, classes and attributes ----------------------------------------
    const std::string& GetId() const { return id_; }
    void SetId(const std::string& id);

    void SetAttribute(const std::string& name, Variant value);
    const Variant* GetAttribute(std::string_view name) const;
    template <class T>
    T GetAttribute(std::string_view name, T fallback) const {
        const Variant* v = GetAttribute(name);
        return v ? v->Get<T>(fallback) : fallback;
    }
    bool HasAttribute(std::string_view name) const { return GetAttribute(name) != nullptr; }
    void RemoveAttribute(const std::string& name);
    // Sets every attribute of `attributes` at once (one change report).
    void SetAttributes(const ElementAttributes& attributes);
    const ElementAttributes& GetAttributes() const { return attributes_; }

    void SetClass(const std::string& name, bool activate);
    bool IsClassSet(std::string_view name) const;
    void SetClassNames(const std::string& names);
    std::string GetClassNames() const;
    const std::vector<std::string>& GetClassList() const { return classes_; }
    // The atoms of the tag, the id and the classes (for matching).
    AtomId GetTagAtom() const { return tag_atom_; }
    AtomId GetIdAtom() const { return id_atom_; }
    bool HasClassAtom(AtomId atom) const {
        for (AtomId a : class_atoms_) {
            if (a == atom) {
                return true;
            }
        }
        return false;
    }

    // --- Pseudo-classes ----------------------------------------------------
    void SetPseudoClass(std::string_view name, bool activate);
    bool IsPseudoClassSet(std::string_view name) const;
    PseudoClassMask GetPseudoClasses() const { return pseudo_classes_; }

    // --- Focus -------------------------------------------------------------
    // Makes this element the focused element of its context: the one element
    // in the trees of the context's documents with the "focus" pseudo-class.
    // The element that had the focus hears "blur", this one "focus". False,
    // and nothing changes, when the element is in no such tree, its "focus"
    // value is none, or a modal document lies above its document.
    bool Focus();
    // Takes the focus from this element when it has it (nothing has the
    // focus then; key events go to its parent until something takes the
    // focus).
    void Blur();
    // The focused element when it is this element or lies below it;
    // otherwise this element.
    Element* GetFocusLeafNode();

    // --- Properties --------------------------------------------------------
    // Local properties win over every style-sheet rule.
    void SetProperty(PropertyId id, const Property& property);
    // Parses a declaration (shorthands too); false when it does not parse.
    bool SetProperty(std::string_view name, std::string_view value);
    void RemoveProperty(PropertyId id);
    const Property* GetLocalProperty(PropertyId id) const { return local_properties_.GetProperty(id); }
    const PropertyDictionary& GetLocalProperties() const { return local_properties_; }
    // Valid after the owning document's last update.
    const ComputedValues& GetComputedValues() const { return computed_; }

    // --- Layout results --------------------------------------------------
    // Each query first brings the owning document's styles and layout up to
    // date when anything changed since its last update.
    const LayoutBox& GetLayoutBox() const;
    // Border box top-left in context pixels, after every ancestor's scrolling
    // (transforms not applied).
    float GetAbsoluteLeft() const;
    float GetAbsoluteTop() const;
    // The element its offsets are measured from: the nearest positioned
    // ancestor (the document when there is none); null for the document.
    Element* GetOffsetParent() const;
    // Border box top-left relative to the offset parent's padding box
    // (scrolling not applied).
    float GetOffsetLeft() const;
    float GetOffsetTop() const;
    float GetOffsetWidth() const;
    float GetOffsetHeight() const;
    // The padding box less any scroll bar, and its offset from the border
    // box.
    float GetClientLeft() const;
    float GetClientTop() const;
    float GetClientWidth() const;
    float GetClientHeight() const;
    float GetScrollLeft() const;
    float GetScrollTop() const;
    float GetScrollWidth() const;
    float GetScrollHeight() const;
    // Scrolls, clamped to what there is to scroll.
    void SetScrollLeft(float offset);
    void SetScrollTop(float offset);
    // Scrolls every scrolling ancestor, innermost first, by the least that
    // shows this element's border box (its start edge when it is larger);
    // smoothly over the context's next updates when `smooth` is set.
    void ScrollIntoView(bool smooth = false);
    // The content box at its absolute position.
    Rectanglef GetContentBox() const;
    // The rectangle children are clipped to in context pixels: the
    // intersection of the padding boxes of this element and its ancestors
    // that clip; false when nothing clips.
    bool GetClipRectangle(Rectanglef& clip) const;
    // The transforms of this element and its ancestors, applied to context
    // pixels.
    Matrix4f GetAccumulatedTransform() const;
    // Displayed (display not none) and visibility visible; with
    // `include_ancestors`, every ancestor displayed as well.
    bool IsVisible(bool include_ancestors = false) const;

    // --- Instancing and listeners ------------------------------------------
    void SetInstancer(ElementInstancer* instancer) { instancer_ = instancer; }
    ElementInstancer* GetInstancer() const { return instancer_; }

    struct ListenerEntry {
        std::string event;
        EventListener* listener;
        bool in_capture_phase;
    };
    void AddEventListener(const std::string& event, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(const std::string& event, EventListener* listener, bool in_capture_phase = false);
    const std::vector<ListenerEntry>& GetEventListeners() const { return listeners_; }

    // Dispatches an event of `type` aimed at this element; false when its
    // propagation was stopped.
    bool DispatchEvent(const std::string& type, EventParameters parameters, bool bubbles = true);

protected:
    // The element's own reaction to an event aimed at it (target phase) or
    // at a descendant (bubble phase), after its listeners heard it and only
    // while it still propagates. Form controls act on keys and clicks here.
    virtual void ProcessDefaultAction(Event& event) {}
    // A DOM child was appended.
    virtual void OnChildAdd(Element* child) {}

    // Called after attributes changed, with the changed ones (a removed
    // attribute has an empty value). An override calls this one first.
    virtual void OnAttributeChange(const ElementAttributes& changed_attributes);

    // An element class that draws content of its own. Each default does
    // nothing.
    // Its content's natural size in pixels, which layout gives the content
    // box as it gives an img its picture's (a width or height the style sets
    // wins; one of them alone keeps the ratio); false for none. The height
    // must be positive.
    virtual bool GetIntrinsicDimensions(Vector2f& dimensions);
    // Draws its own geometry through `renderer`, after its background and
    // border, under the same clip and transform.
    virtual void OnRender(ElementRenderer& renderer);
    // Its content box's size changed since it last drew (heard before the
    // next OnRender).
    virtual void OnResize();
    // Its computed values changed; `changed` holds which of Color, Opacity
    // and FontSize did (never empty).
    virtual void OnPropertyChange(const std::vector<PropertyId>& changed);

private:
    friend class ElementDocument;
    friend class StyleEngine;
    friend class LayoutEngine;
    friend class detail::Layouter;
    friend struct detail::RenderPass;
    friend class ElementText;
    friend class EventDispatcher;
    friend class Context;
    friend class Navigation;
    friend bool detail::ReplacedNaturalSize(const Element& element, Vector2f& size);
    friend bool detail::IsReplacedTag(const Element& element);

    void SetOwnerDocument(ElementDocument* document);
    // Style invalidation.
    enum class Feature {
        Class,
        Id,
        Attribute
    };
    void DirtyStyle(bool descendants);
    void DirtyValues();
    void PropagateDirtyUp();
    // The index of the document whose tree holds this element, null when
    // the element is not in a document's tree.
    const StyleSheetIndex* GetTreeIndex() const;
    void FeatureChanged(Feature kind, const std::string& name);
    void PseudoFeatureChanged(PseudoClassMask bits);
    void UpdateClassAtoms();

    std::string tag_;
    std::string id_;
    std::vector<std::string> classes_;
    AtomId tag_atom_ = 0, id_atom_ = 0;
    std::vector<AtomId> class_atoms_;
    ElementAttributes attributes_;
    PseudoClassMask pseudo_classes_ = 0;
    PropertyDictionary local_properties_;

    Element* parent_ = nullptr;
    ElementDocument* owner_document_ = nullptr;
    std::vector<ElementPtr> children_;
    int num_non_dom_children_ = 0;
    bool dom_element_ = true;
    ElementInstancer* instancer_ = nullptr;
    std::vector<ListenerEntry> listeners_;

    // Cascade state, kept by the document's style engine.
    struct StyleState {
        std::vector<uint32_t> matched;         // ranks of the matching rules, ascending
        const void* index = nullptr;           // the index `matched` refers to
        bool definition_dirty = true;          // matching must run again
        bool subtree_definition_dirty = false; // and for every descendant too
        bool values_dirty = true;              // computed values must be built again
        bool child_dirty = false;              // some descendant has a dirty flag
    } style_;
    ComputedValues computed_;
    LayoutBox layout_;
    detail::LayoutState layout_state_;
    // What the element drew last (made by the first drawing).
    std::unique_ptr<detail::ElementGeometry> geometry_;
    // Where the element or a descendant may be hit, in its own border-box
    // coordinates (before its transform): made by the context's hit tests
    // once per layout of the owning document.
    Vector2f hit_min_, hit_max_;
    // The content box's size at the element's last drawing (negative before
    // the first), for OnResize.
    Vector2f own_content_size_{-1.0f, -1.0f};

    // Brings the owning document up to date when it has changes.
    void UpdateLayout() const;

protected:
    // The element's own layout inputs changed (content it draws itself):
    // it lays out again at the owning document's next update.
    void DirtyLayout();
};

// A run of text; its tag is "#text".
class ElementText : public Element {
public:
    explicit ElementText(std::string text = {});
    const std::string& GetText() const { return text_; }
    void SetText(std::string text);

private:
    std::string text_;
};

} // namespace uiengine
