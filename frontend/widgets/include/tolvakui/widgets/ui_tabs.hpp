// A row of tab buttons of which at most one is active. A click makes a tab
// active and tells the owner through the change-tab callback; the owner may
// refuse by setting the old tab active again without notification. Hidden
// tabs are skipped when moving by direction; hiding the active tab moves the
// selection on to the next visible one.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "tolvakui/widgets/ui_elements.hpp"

namespace tolvakui {

class Tab : public Element {
public:
    Tab(ResourceId id, Element* parent, std::int32_t index, std::string_view text,
        std::function<void(std::int32_t)> callback);
    ~Tab() override;
    // "checked", the primary focus of the row and the underline.
    void set_selected(bool selected);
    // Enabled, focusable and displayed only while visible.
    void set_visible(bool visible);
    bool is_selected() const { return selected; }
    bool is_visible() const { return visible; }
    Label* get_label() const { return label; }
    Element* get_indicator() const { return indicator; }
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Tab"; }

private:
    Style hover_style{ResourceId{}};
    Style checked_style{ResourceId{}};
    Style focus_style{ResourceId{}};
    Style disabled_style{ResourceId{}};
    std::int32_t index;
    bool selected = false;
    std::function<void(std::int32_t)> callback;
    Label* label = nullptr;
    Element* indicator = nullptr;
    bool visible = true;
};

class TabSet : public Element {
public:
    TabSet(ResourceId id, Element* parent);
    ~TabSet() override;
    // The new tab's index; the first tab added becomes the active one.
    std::int32_t add_tab(std::string_view text);
    void set_change_tab_callback(std::function<void(std::int32_t)> callback);
    // Nothing for an index at or above the count or equal to the active one;
    // the callback runs only with `notify`.
    void set_active_tab(std::int32_t index, bool notify);
    void focus_on_active_tab();
    // The next visible tab from `from` in the direction, wrapping at both
    // ends; `from` itself when no other is visible, -1 when none is.
    std::int32_t get_next_tab_in_direction(std::int32_t from, std::int32_t direction) const;
    void set_tab_visible(std::int32_t index, bool visible);
    std::int32_t get_active_tab() const { return active_tab; }
    const std::vector<Tab*>& get_tabs() const { return tabs; }
    std::string_view get_type_name() const override { return "TabSet"; }

private:
    std::vector<Tab*> tabs;
    std::function<void(std::int32_t)> change_tab_callback;
    std::int32_t active_tab = -1;
};

} // namespace tolvakui
