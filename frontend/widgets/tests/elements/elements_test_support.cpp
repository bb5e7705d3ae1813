/*
 * Turns an event into one line of text that a test can compare with a literal string. The payload
 * held in the variant picks the wording, and two small switches supply the words for directions
 * and buttons. Nothing here keeps state between calls.
 */
#include "elements_test_support.hpp"

#include <sstream>

namespace tolvakui::test {

namespace {

const char* direction_name(NavDirection d) {
    switch (d) {
    case NavDirection::Up: return "Up";
    case NavDirection::Right: return "Right";
    case NavDirection::Down: return "Down";
    case NavDirection::Left: return "Left";
    }
    // Reached by a value that no case above names, so the log line still gets a word.
    return "?";
}

const char* button_name(MouseButton b) {
    switch (b) {
    case MouseButton::Left: return "Left";
    case MouseButton::Right: return "Right";
    case MouseButton::Middle: return "Middle";
    case MouseButton::Count: return "Count";
    }
    return "?";
}

} // namespace

std::string describe(const std::string& name, const Event& event) {
    std::ostringstream out;
    out << name << ' ';
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            // The constexpr test discards the other branches for each payload type; with a plain
            // if, p.x would have to exist in EventFocus too.
            if constexpr (std::is_same_v<P, EventClick>) {
                out << "Click " << p.x << ',' << p.y;
            } else if constexpr (std::is_same_v<P, EventFocus>) {
                out << "Focus " << (p.active ? "on" : "off");
            } else if constexpr (std::is_same_v<P, EventHover>) {
                out << "Hover " << (p.active ? "on" : "off");
            } else if constexpr (std::is_same_v<P, EventEnable>) {
                out << "Enable " << (p.active ? "on" : "off");
            } else if constexpr (std::is_same_v<P, EventDrag>) {
                // A phase other than Start or Move prints as End. For name e, a drag starting at
                // 12,30 gives "e Drag 12,30 Start".
                out << "Drag " << p.x << ',' << p.y << ' '
                    << (p.phase == DragPhase::Start  ? "Start"
                        : p.phase == DragPhase::Move ? "Move"
                                                     : "End");
            } else if constexpr (std::is_same_v<P, EventText>) {
                out << "Text \"" << p.text << '"';
            } else if constexpr (std::is_same_v<P, EventNavigate>) {
                out << "Navigate " << direction_name(p.direction);
            } else if constexpr (std::is_same_v<P, EventMouseButton>) {
                out << "MouseButton " << p.x << ',' << p.y << ' ' << button_name(p.button) << ' '
                    << (p.pressed ? "down" : "up");
            } else if constexpr (std::is_same_v<P, EventMenuAction>) {
                out << "MenuAction " << static_cast<int>(p.action);
            } else {
                // Payloads without a branch above show just their event type's number, so two that
                // differ only in content log alike.
                out << "type " << static_cast<int>(event.type);
            }
        },
        event.variant);
    return out.str();
}

} // namespace tolvakui::test
