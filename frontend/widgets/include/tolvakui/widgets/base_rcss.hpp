// The base style sheet every document starts from: a body rule made from the
// theme's body typography and the primary UI font, fixed rules for boxes,
// inputs and scroll bars, and the UI's own style file merged after them.
#pragma once

#include <filesystem>
#include <string>

#include "uiengine/factory.hpp"

namespace tolvakui {

// Combines the base sheet into every document as it loads: after the
// document's own rules, so that at equal specificity the base rules apply.
class InitializeBaseRcssPlugin : public uiengine::Plugin {
public:
    void OnDocumentLoad(uiengine::ElementDocument* document) override;
};

// The generated sheet text, built on the first call and never again.
const std::string& get_base_rcss();

// Builds the base sheet from the generated text and the style file at
// `style_path`, then has every document loaded from now on start from it.
// Throws std::runtime_error "cannot open <path>" when the file cannot be
// read; the previous base sheet then stays.
void init_styling(const std::filesystem::path& style_path);

} // namespace tolvakui
