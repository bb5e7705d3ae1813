// A plain element that reports pointer interaction with coordinates: a
// click, a press of the left button and, when draggable, the phases of a
// drag. Callbacks run in the order they were added, only while the element
// is enabled.
#pragma once

#include <functional>
#include <vector>

#include "tolvakui/widgets/ui_element.hpp"

namespace tolvakui {

class Clickable : public Element {
public:
    Clickable(ResourceId id, Element* parent, bool draggable);
    void add_clicked_callback(std::function<void(float, float)> callback);
    void add_pressed_callback(std::function<void(float, float)> callback);
    void add_dragged_callback(std::function<void(float, float, DragPhase)> callback);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Clickable"; }

private:
    std::vector<std::function<void(float, float)>> clicked_callbacks;
    std::vector<std::function<void(float, float)>> pressed_callbacks;
    std::vector<std::function<void(float, float, DragPhase)>> dragged_callbacks;
};

} // namespace tolvakui
