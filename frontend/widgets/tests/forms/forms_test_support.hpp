// The form tests' fixture: the widget fixture with the toolkit's icons
// beside the document.
#pragma once

#include <string>

#include "shown_text.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "widgets_test_support.hpp"

namespace tolvakui::test {

class FormContext : public WidgetContext {
public:
    void SetUp() override {
        WidgetContext::SetUp();
        document->SetSourceURL(std::string(TOLVAKUI_ASSETS) + "/");
    }
};

} // namespace tolvakui::test
