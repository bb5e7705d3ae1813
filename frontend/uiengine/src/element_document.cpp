/*
 * Runs a document's life inside its context: showing, hiding and focusing it, creating nodes for
 * it and bringing its styles and layout up to date. Changes only set flags, and UpdateDocument
 * later settles them in a fixed order: styles first, then font changes, then layout against the
 * context's dimensions. IsUpdateNeeded reads the same flags without doing the work. The context
 * pointer may be null, so each use of it is guarded.
 */
#include "layout_engine.hpp"
#include "style_engine.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/font.hpp"
#include "uiengine/navigation.hpp"

namespace uiengine {

ElementDocument::ElementDocument(Context* context, std::string tag) : Element(std::move(tag)), context_(context) {
    SetOwnerDocument(this);
    owner_document_ = this;
}

ElementDocument::~ElementDocument() {
    // The context forgets the document's elements, and they are destroyed
    // while the document is still whole.
    if (context_) {
        context_->OnSubtreeRemoved(this);
    }
    // The holder is a local, so the children die at the end of this body, before the document's
    // own members do. The count is zeroed to agree with the emptied list.
    Element holder("#removed");
    holder.children_ = std::move(children_);
    num_non_dom_children_ = 0;
}

void ElementDocument::Show(ModalFlag modal, FocusFlag focus) {
    modal_ = modal == ModalFlag::Modal;
    SetProperty(PropertyId::Visibility, Property(static_cast<int>(Style::Visibility::Visible), Unit::KEYWORD));
    if (focus != FocusFlag::Auto || !context_) {
        return;
    }
    // The first element in tab order with the "autofocus" attribute, else
    // the document.
    Element* start = FindNextTabElement(this, true);
    for (Element* e = start; e;) {
        if (e->HasAttribute("autofocus") && e->Focus()) {
            return;
        }
        e = FindNextTabElement(e, true);
        // The tab search wraps round, so meeting the first element again means that no candidate
        // took the focus.
        if (e == start) {
            break;
        }
    }
    Focus();
}

void ElementDocument::Hide() {
    SetProperty(PropertyId::Visibility, Property(static_cast<int>(Style::Visibility::Hidden), Unit::KEYWORD));
    if (context_) {
        context_->OnDocumentHidden(this);
    }
}

void ElementDocument::PullToFront() {
    if (context_) {
        context_->PullToFront(this);
    }
}

ElementPtr ElementDocument::CreateElement(const std::string& tag) {
    ElementPtr element = Factory::InstanceElement(this, tag, {});
    if (element) {
        element->SetOwnerDocument(this);
    }
    return element;
}

ElementPtr ElementDocument::CreateTextNode(const std::string& text) {
    // Built directly and not through the factory, so an instancer registered for "#text" has no
    // say here.
    auto element = std::make_unique<ElementText>(text);
    element->SetOwnerDocument(this);
    return element;
}

void ElementDocument::SetStyleSheetContainer(std::shared_ptr<StyleSheetContainer> container) {
    style_sheet_ = std::move(container);
    DirtyAllStyles();
}

void ElementDocument::DirtyAllStyles() {
    restyle_all_ = true;
    DirtyStyle(true);
}

float ElementDocument::GetDensityIndependentPixelRatio() const {
    return context_ ? context_->GetDensityIndependentPixelRatio() : 1.0f;
}

bool ElementDocument::IsUpdateNeeded() const {
    if (restyle_all_ || style_.definition_dirty || style_.values_dirty || style_.child_dirty || layout_state_.dirty ||
        layout_state_.child_dirty) {
        return true;
    }
    const Vector2i size = context_ ? context_->GetDimensions() : Vector2i{};
    return layout_viewport_ != Vector2f{static_cast<float>(size.x), static_cast<float>(size.y)} ||
           layout_font_generation_ != FontDatabase::GetGeneration();
}

void ElementDocument::DirtyLayout() { LayoutEngine::MarkSubtreeDirty(*this); }

void ElementDocument::UpdateDocument() {
    // A query made while the document updates reads what there is.
    if (updating_) {
        return;
    }
    updating_ = true;
    // One shared empty index serves documents without a style sheet. A fresh one on each update
    // would differ from styled_index_ and force a full restyle every time.
    static const auto empty_index = std::make_shared<const StyleSheetIndex>();
    const std::shared_ptr<const StyleSheetIndex>& index = style_sheet_ ? style_sheet_->GetSharedIndex() : empty_index;
    const bool restyle_all = restyle_all_ || index != styled_index_;
    styled_index_ = index;
    // Cleared before the style pass, so that a request raised during the pass survives for the
    // next update.
    restyle_all_ = false;
    StyleEngine::Update(*this, *index, restyle_all);
    const uint64_t font_generation = FontDatabase::GetGeneration();
    if (font_generation != layout_font_generation_) {
        layout_font_generation_ = font_generation;
        LayoutEngine::MarkSubtreeDirty(*this);
    }
    const Vector2i size = context_ ? context_->GetDimensions() : Vector2i{};
    const Vector2f viewport{static_cast<float>(size.x), static_cast<float>(size.y)};
    // Tested after the style and font steps, since both can mark layout dirty, and before
    // layout_viewport_ is overwritten, since the old size is needed for the comparison.
    if (layout_state_.dirty || layout_state_.child_dirty || viewport != layout_viewport_) {
        hit_bounds_valid_ = false;
    }
    layout_viewport_ = viewport;
    LayoutEngine::Layout(*this, layout_viewport_);
    updating_ = false;
}

} // namespace uiengine
