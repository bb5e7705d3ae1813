// A context: the documents of one UI surface, its size in pixels and its
// density-independent pixel ratio (1 dp is that many pixels).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uiengine/element_document.hpp"

namespace uiengine {

class Context {
public:
    explicit Context(std::string name, Vector2i dimensions = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const std::string& GetName() const { return name_; }

    // A new empty document with the given root tag; every registered
    // plugin's OnDocumentLoad sees it before it is returned.
    ElementDocument* CreateDocument(const std::string& tag = "body");
    // Destroys a document of this context; false when it is not one.
    bool UnloadDocument(ElementDocument* document);
    int GetNumDocuments() const { return static_cast<int>(documents_.size()); }
    ElementDocument* GetDocument(int index) const;

    // The element of this context's documents that has the focus, null when
    // none has.
    Element* GetFocusElement() const;

    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const { return dimensions_; }
    void SetDensityIndependentPixelRatio(float ratio);
    float GetDensityIndependentPixelRatio() const { return dp_ratio_; }

    // Brings every document up to date.
    void Update();
    // Draws every document, in order, through the registered render
    // interface (nothing when none is registered), bringing each up to date
    // first.
    void Render();

private:
    std::string name_;
    Vector2i dimensions_;
    float dp_ratio_ = 1.0f;
    std::vector<std::unique_ptr<ElementDocument>> documents_;
};

} // namespace uiengine
