/*
 * Keeps a context's documents alive and drives them frame by frame. Documents live in two lists,
 * one that owns them in creation order and one that orders them for drawing and input, and
 * creating or unloading changes both. An update advances smooth scrolls, then updates the
 * documents, then looks again at what lies under the pointer, so each step sees the results of the
 * one before. Rendering passes the whole context to the renderer.
 */
#include <algorithm>
#include <cmath>

#include "uiengine/context.hpp"
#include "built_in_interfaces.hpp"
#include "render_engine.hpp"
#include "uiengine/factory.hpp"

namespace uiengine {

// The system and file interfaces fall back to the built-in ones when the platform gives null; the
// listener and render pointers are taken as they come.
Context::Context(std::string name, Vector2i dimensions, const Platform& platform)
        : name_(std::move(name)), system_(platform.system ? platform.system : &detail::BuiltInSystemInterface()),
          files_(platform.files ? platform.files : &detail::BuiltInFileInterface()),
          event_listeners_(platform.event_listeners),
          textures_(std::make_shared<detail::TextureDatabase>(platform.render)), dimensions_(dimensions) {}

Context::~Context() {
    // The documents' elements release their textures while the database
    // still lives.
    while (!documents_.empty()) {
        UnloadDocument(documents_.back().get());
    }
}

RenderInterface* Context::GetRenderInterface() const { return textures_->render; }

ElementDocument* Context::CreateDocument(const std::string& tag) {
    documents_.push_back(std::make_unique<ElementDocument>(this, tag));
    ElementDocument* document = documents_.back().get();
    z_order_.push_back(document);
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
    // Ownership is moved out first, so both lists have already dropped the document when its
    // destructor runs.
    std::unique_ptr<ElementDocument> owned = std::move(*it);
    documents_.erase(it);
    z_order_.erase(std::find(z_order_.begin(), z_order_.end(), document));
    owned.reset();
    return true;
}

ElementDocument* Context::GetDocument(int index) const {
    return index >= 0 && index < GetNumDocuments() ? documents_[index].get() : nullptr;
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
    // NaN, infinite, zero and negative ratios are ignored. A real change dirties all styles,
    // because DP lengths become pixels when styles are computed.
    if (!std::isfinite(ratio) || ratio <= 0.0f || ratio == dp_ratio_) {
        return;
    }
    dp_ratio_ = ratio;
    for (const auto& document : documents_) {
        document->DirtyAllStyles();
    }
}

void Context::Update() {
    AdvanceSmoothScrolls();
    for (const auto& document : documents_) {
        document->UpdateDocument();
    }
    // What lies under the pointer may have moved, appeared or gone.
    if (mouse_inside_) {
        UpdateHover(0);
    }
}

void Context::StartSmoothScroll(Element* element, Vector2f to) {
    const Vector2f from{element->GetScrollLeft(), element->GetScrollTop()};
    // An element has at most one smooth scroll; a new one replaces the old and starts from the
    // current offset.
    std::erase_if(smooth_scrolls_, [element](const SmoothScroll& s) { return s.element == element; });
    if (from != to) {
        smooth_scrolls_.push_back({element, from, to});
    }
}

void Context::AdvanceSmoothScrolls() {
    if (smooth_scrolls_.empty()) {
        return;
    }
    // A smooth scroll eases from where it started to its end over this
    // long, counted from the first update after it started.
    constexpr double duration = 0.25;
    const double now = system_->GetElapsedTime();
    std::vector<SmoothScroll> running;
    for (SmoothScroll s : smooth_scrolls_) {
        // A negative start marks a scroll that no update has seen yet.
        if (s.start < 0.0) {
            s.start = now;
        }
        // Smoothstep easing: 0.0625 s after the start u is 0.25 and eased is 0.15625, so a scroll
        // from 0 to 200 stands at 31.25.
        const double u = std::clamp((now - s.start) / duration, 0.0, 1.0);
        const float eased = static_cast<float>(u * u * (3.0 - 2.0 * u));
        s.element->SetScrollLeft(s.from.x + (s.to.x - s.from.x) * eased);
        s.element->SetScrollTop(s.from.y + (s.to.y - s.from.y) * eased);
        if (u < 1.0) {
            running.push_back(s);
        }
    }
    smooth_scrolls_ = std::move(running);
}

void Context::Render() { detail::Renderer::Render(*this, false); }
void Context::RenderTopmost() { detail::Renderer::Render(*this, true); }

} // namespace uiengine
