// One entry of the launcher's option list: a full-width button showing a
// title that runs its callback when chosen, highlighted while hovered or
// focused, its text pulsing while focused; at half opacity and out of the
// focus order while disabled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tolvakui/widgets/ui_elements.hpp"

namespace tolvakui {

// Where the title sits: start, centre or end of the entry.
enum class GameOptionsMenuLayout : std::uint32_t {
    Left = 0,
    Center = 1,
    Right = 2
};

class GameOption : public Element {
public:
    GameOption(ResourceId id, Element* parent, const std::string& title, std::function<void()> callback,
               GameOptionsMenuLayout layout);
    void set_title(const std::string& new_title);
    // The second for a callback that gets the hold the click was delivered
    // under.
    void set_callback(std::function<void()> new_callback);
    void set_callback_locked(std::function<void(const UiLock&)> new_callback);
    void set_styles();
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "GameOption"; }
    Label* get_label() const { return label; }

private:
    std::string title;
    EventCallback callback;
    Label* label = nullptr;
    Style hover_style{ResourceId{}};
    Style focus_style{ResourceId{}};
    Style disabled_style{ResourceId{}};
    Style hover_disabled_style{ResourceId{}};
};

} // namespace tolvakui
