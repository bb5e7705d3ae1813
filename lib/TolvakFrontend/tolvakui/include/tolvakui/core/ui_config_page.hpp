// The bars of the settings pages, which every modal also uses as its
// header: a flex row with a group of items at its start (`left`) and one at
// its end (`right`), which the owner fills.
#pragma once

#include <string_view>

#include "tolvakui/core/ui_elements.hpp"

namespace tolvakui {

class ConfigHeaderFooter : public Element {
public:
    // A header has a border at its bottom; a footer one at its top and
    // rounded bottom corners.
    ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header);
    ~ConfigHeaderFooter() override;
    void show();
    void hide();
    std::string_view get_type_name() const override { return "ConfigHeaderFooter"; }

    Container* left = nullptr;
    Container* right = nullptr;
};

} // namespace tolvakui
