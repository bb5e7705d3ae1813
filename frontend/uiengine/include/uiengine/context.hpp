// A context: the documents of one UI surface, its size in pixels and its
// density-independent pixel ratio (1 dp is that many pixels), the platform
// services it was made with, and the input it receives: the pointer, the
// buttons, keys and text, which it turns into events on the elements of its
// shown documents.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uiengine/element_document.hpp"
#include "uiengine/input.hpp"
#include "uiengine/platform.hpp"

namespace uiengine {

class ElementFormControlSelect;
class GeneratedTexture;
namespace detail {
class Renderer;
struct TextureDatabase;
} // namespace detail

class Context {
public:
    explicit Context(std::string name, Vector2i dimensions = {}, const Platform& platform = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const std::string& GetName() const { return name_; }

    // --- Platform ------------------------------------------------------------
    // The services given at construction, the engine's own where none was.
    SystemInterface& GetSystemInterface() const { return *system_; }
    FileInterface& GetFileInterface() const { return *files_; }
    // Null when the context draws nothing.
    RenderInterface* GetRenderInterface() const;
    // Null when inline event attributes make no listeners.
    EventListenerInstancer* GetEventListenerInstancer() const { return event_listeners_; }
    // Releases the texture this context loaded for `source`: its next draw
    // that uses the source loads it again.
    void ReleaseTexture(const std::string& source);

    // A new empty document with the given root tag, in front of the others;
    // every registered plugin's OnDocumentLoad sees it before it is
    // returned.
    ElementDocument* CreateDocument(const std::string& tag = "body");
    // A new document from an RML file read through the context's file
    // interface: the head's linked "text/rcss" sheets (paths joined by its
    // system interface) and <style> blocks over the base style sheet, the body's
    // attributes and markup. Null, with a diagnostic line, when the file
    // cannot be read or has no body.
    ElementDocument* LoadDocument(const std::string& path);
    // Destroys a document of this context; false when it is not one.
    bool UnloadDocument(ElementDocument* document);
    int GetNumDocuments() const { return static_cast<int>(documents_.size()); }
    ElementDocument* GetDocument(int index) const;

    // The element of this context's documents that has the focus, null when
    // none has.
    Element* GetFocusElement() const { return focus_; }
    // The element under the pointer (the leaf of the hover chain), null
    // when the pointer is over no element.
    Element* GetHoverElement() const { return hover_.empty() ? nullptr : hover_.front(); }
    // The topmost element of a shown document at a point in context pixels,
    // through transforms and clipping, skipping `pointer-events: none`;
    // null when there is none.
    Element* GetElementAtPoint(Vector2f point) const;

    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const { return dimensions_; }
    void SetDensityIndependentPixelRatio(float ratio);
    float GetDensityIndependentPixelRatio() const { return dp_ratio_; }

    // Advances smooth scrolling to the system interface's time, brings
    // every document up to date, and finds what lies under the pointer
    // again.
    void Update();
    // Draws every document but the topmost ones, in order, through the
    // context's render interface (nothing without one), bringing each up to
    // date first.
    void Render();
    // The same for the topmost documents alone.
    void RenderTopmost();

    // --- Input ----------------------------------------------------------------
    // Each returns true when the input was not consumed: nothing stopped its
    // event and nothing acted on it (for the pointer: it is over no element
    // of a shown document). Keys go to the focused element; with nothing
    // focused, to the parent of the element blurred last while it lies in
    // the front document, otherwise to the front document.
    bool ProcessKeyDown(Input::KeyIdentifier key, int modifiers);
    bool ProcessKeyUp(Input::KeyIdentifier key, int modifiers);
    // UTF-8 text for the focused text field.
    bool ProcessTextInput(const std::string& text);
    bool ProcessMouseMove(int x, int y, int modifiers);
    // Buttons by index (Input::MouseButtonIndex).
    bool ProcessMouseButtonDown(int button_index, int modifiers);
    bool ProcessMouseButtonUp(int button_index, int modifiers);
    // Positive deltas scroll down, in lines.
    bool ProcessMouseWheel(float wheel_delta, int modifiers);
    // The pointer left the surface.
    bool ProcessMouseLeave();

    // --- Document order (called by the documents) --------------------------
    // Documents from the back to the front.
    const std::vector<ElementDocument*>& GetDocumentOrder() const { return z_order_; }

private:
    friend class Element;
    friend class ElementDocument;
    friend class ElementFormControlSelect;
    friend class detail::Renderer;
    friend class GeneratedTexture;

    struct SmoothScroll {
        Element* element;
        Vector2f from, to;
        double start = -1.0; // the time of the first update, negative until then
    };
    struct ScrollbarDrag {
        Element* container = nullptr;
        bool vertical = true;
        float press = 0.0f;  // pointer coordinate along the bar at the press
        float offset = 0.0f; // scroll offset at the press
    };

    // Focus moves (the element's checks done by Element::Focus).
    bool SetFocus(Element* element);
    bool IsBelowModal(const ElementDocument* document) const;
    ElementDocument* GetFrontDocument() const;
    void PullToFront(ElementDocument* document);
    void OnDocumentHidden(ElementDocument* document);
    void StartSmoothScroll(Element* element, Vector2f to);
    void SetOpenSelect(ElementFormControlSelect* select);

    // Forgets the element wherever the input state records it.
    void OnElementGone(const Element* element);
    // The same for every element of a subtree leaving the document.
    void OnSubtreeRemoved(const Element* root);

    static void UpdateHitBounds(ElementDocument& document);
    static Element* HitTree(Element* root, Vector2f point);
    void UpdateHover(int modifiers);
    void UpdateCursor();
    EventParameters MouseParameters(int button, int modifiers) const;
    bool KeyDefaultAction(Element* target, Input::KeyIdentifier key, int modifiers);
    // Where the key events go (see ProcessKeyDown).
    Element* KeyEventTarget() const;
    bool ScrollbarPress(Element* part);
    void ScrollbarMove();
    bool WheelScroll(Element* from, float delta);
    void AdvanceSmoothScrolls();

    std::string name_;
    SystemInterface* system_;
    FileInterface* files_;
    EventListenerInstancer* event_listeners_;
    // The render interface and what the context took from it: shared with
    // the generated textures of its elements, which release theirs only
    // while it lives.
    std::shared_ptr<detail::TextureDatabase> textures_;
    Vector2i dimensions_;
    float dp_ratio_ = 1.0f;
    std::vector<std::unique_ptr<ElementDocument>> documents_;
    std::vector<ElementDocument*> z_order_;

    // Input state.
    Element* focus_ = nullptr;
    // While nothing has the focus: the parent of the element blurred last,
    // so keys still pass through the elements around it.
    Element* key_anchor_ = nullptr;
    std::vector<Element*> hover_;  // the element under the pointer, then its ancestors
    std::vector<Element*> active_; // the hover chain at the left button's press
    Element* press_ = nullptr;     // where the left button went down
    Element* drag_ = nullptr;      // the element the left button's press may drag
    bool dragging_ = false;
    ScrollbarDrag scrollbar_drag_;
    ElementFormControlSelect* open_select_ = nullptr;
    std::vector<SmoothScroll> smooth_scrolls_;
    Vector2f mouse_{};
    Vector2f press_position_{};
    bool mouse_inside_ = false;
    int buttons_down_ = 0; // bit per button index
    std::string cursor_;
    bool cursor_set_ = false;
};

} // namespace uiengine
