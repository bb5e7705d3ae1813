/*
 * Owns a surface's documents and passes each update and draw on to them in the order they were
 * created. Plugins hear of a document once it is in the list and again before it leaves, and
 * destroying the context unloads what is left the same way, last document first. A new size is
 * only stored, while a new pixel ratio marks every document for a full restyle.
 */
#include <algorithm>
#include <cmath>

#include "uiengine/context.hpp"
#include "render_engine.hpp"
#include "uiengine/factory.hpp"

namespace uiengine {

Context::Context(std::string name, Vector2i dimensions) : name_(std::move(name)), dimensions_(dimensions) {}

Context::~Context() {
    while (!documents_.empty()) {
        UnloadDocument(documents_.back().get());
    }
}

ElementDocument* Context::CreateDocument(const std::string& tag) {
    documents_.push_back(std::make_unique<ElementDocument>(this, tag));
    ElementDocument* document = documents_.back().get();
    Factory::NotifyDocumentLoad(document);
    return document;
}

bool Context::UnloadDocument(ElementDocument* document) {
    const auto it =
        std::find_if(documents_.begin(), documents_.end(), [document](const auto& d) { return d.get() == document; });
    if (it == documents_.end()) {
        return false;
    }
    Factory::NotifyDocumentUnload(document);
    // Ownership moves to a local, so the slot has left the list before the document is destroyed
    // on return.
    std::unique_ptr<ElementDocument> owned = std::move(*it);
    documents_.erase(it);
    return true;
}

ElementDocument* Context::GetDocument(int index) const {
    return index >= 0 && index < GetNumDocuments() ? documents_[index].get() : nullptr;
}

Element* Context::GetFocusElement() const {
    for (const auto& document : documents_) {
        std::vector<Element*> pending{document.get()};
        while (!pending.empty()) {
            Element* e = pending.back();
            pending.pop_back();
            if (e->GetPseudoClasses() & PseudoClass::focus) {
                return e;
            }
            // Children are pushed last to first, so the first child is popped next and the walk
            // follows document order.
            for (int i = e->GetNumChildren(true) - 1; i >= 0; i--) {
                pending.push_back(e->GetChild(i));
            }
        }
    }
    return nullptr;
}

void Context::SetDimensions(Vector2i dimensions) {
    const Vector2i clamped{std::max(0, dimensions.x), std::max(0, dimensions.y)};
    if (clamped == dimensions_) {
        return;
    }
    // Documents lay out for the new size at their next update.
    dimensions_ = clamped;
}

void Context::SetDensityIndependentPixelRatio(float ratio) {
    // NaN, infinity, zero and negative ratios are ignored and the old ratio stays.
    if (!std::isfinite(ratio) || ratio <= 0.0f || ratio == dp_ratio_) {
        return;
    }
    dp_ratio_ = ratio;
    for (const auto& document : documents_) {
        document->DirtyAllStyles();
    }
}

void Context::Update() {
    for (const auto& document : documents_) {
        document->UpdateDocument();
    }
}

void Context::Render() { detail::Renderer::Render(*this); }

} // namespace uiengine
