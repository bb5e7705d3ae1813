/*
 * Ties an element tree to its context and decides how much of it each update restyles. Elements
 * made here go to the caller, who owns them, with their owner document already set. Setting a
 * sheet or dirtying all styles only leaves marks, which UpdateDocument turns into a restyle.
 */
#include "style_engine.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/factory.hpp"

namespace uiengine {

ElementDocument::ElementDocument(Context* context, std::string tag) : Element(std::move(tag)), context_(context) {
    SetOwnerDocument(this);
    owner_document_ = this;
}

ElementDocument::~ElementDocument() = default;

ElementPtr ElementDocument::CreateElement(const std::string& tag) {
    ElementPtr element = Factory::InstanceElement(this, tag, {});
    if (element) {
        element->SetOwnerDocument(this);
    }
    return element;
}

ElementPtr ElementDocument::CreateTextNode(const std::string& text) {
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

void ElementDocument::UpdateDocument() {
    // One empty index serves every document without a sheet, so its pointer compares equal from
    // update to update and forces no restyle.
    static const auto empty_index = std::make_shared<const StyleSheetIndex>();
    const std::shared_ptr<const StyleSheetIndex>& index = style_sheet_ ? style_sheet_->GetSharedIndex() : empty_index;
    const bool restyle_all = restyle_all_ || index != styled_index_;
    styled_index_ = index;
    // Cleared before the engine runs, so a request made during the update lasts until the next
    // one.
    restyle_all_ = false;
    StyleEngine::Update(*this, *index, restyle_all);
}

} // namespace uiengine
