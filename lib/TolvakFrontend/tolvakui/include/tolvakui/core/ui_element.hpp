// The base of every UI element: a Style that stands for one engine element
// in its context's document, mirrors every property it is given onto that
// element, records its child elements so that destroying it destroys them,
// and receives UI events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tolvakui/core/ui_style.hpp"
#include "uiengine/element.hpp"

namespace tolvakui {

// Event numbers reach mod code and must not change.
enum class EventType : std::uint32_t {
    Click = 1,
    Focus = 2,
    Hover = 3,
    Enable = 4,
    Drag = 5,
    Text = 6,
    Update = 7,
    Navigate = 8,
    MouseButton = 9,
    MenuAction = 10
};

// An event mask enables type t with the bit 1 << t.
constexpr std::uint32_t event_bit(EventType type) { return 1u << static_cast<std::uint32_t>(type); }

enum class DragPhase : std::uint32_t {
    Start = 1,
    Move = 2,
    End = 3
};

enum class MouseButton : std::uint32_t {
    Left = 0,
    Right = 1,
    Middle = 2,
    Count = 3
};

struct EventClick {
    float x = 0.0f, y = 0.0f;
};
struct EventFocus {
    bool active = false;
};
struct EventHover {
    bool active = false;
};
struct EventEnable {
    bool active = false;
};
struct EventDrag {
    float x = 0.0f, y = 0.0f;
    DragPhase phase = DragPhase::Start;
};
struct EventText {
    std::string text;
};
struct EventNavigate {
    NavDirection direction = NavDirection::Up;
};
struct EventMouseButton {
    float x = 0.0f, y = 0.0f;
    MouseButton button = MouseButton::Left;
    bool pressed = false;
};
struct EventMenuAction {
    MenuAction action = MenuAction::None;
};

struct Event {
    EventType type = EventType::Update;
    std::variant<EventClick, EventFocus, EventHover, EventEnable, EventDrag, EventText, EventNavigate, EventMouseButton,
                 EventMenuAction, std::monostate>
        variant = std::monostate{};
};

class Element : public Style, public uiengine::EventListener {
public:
    // Creates an engine element of `tag` in the document of the context open
    // on this thread, under `parent`'s engine element when there is a
    // parent; display block and box-sizing border-box.
    Element(ResourceId resource_id, Element* parent, std::uint32_t events_enabled, std::string_view tag,
            bool can_set_text);
    // Wraps an existing engine element without owning it or its children.
    Element(ResourceId resource_id, uiengine::Element* wrapped);
    // Destroys the children through the current context, then the engine
    // element (a wrapper touches neither).
    ~Element() override;

    // Applied to the engine element, then recorded.
    void set_property(uiengine::PropertyId id, const uiengine::Property& property) override;
    void remove_property(uiengine::PropertyId id) override;
    bool is_element() const override { return true; }

    // The engine's listener entry.
    void ProcessEvent(uiengine::Event& event) override;
    // The element's own reaction to an event; widgets override it.
    virtual void process_event(const Event& event) {}
    virtual std::string_view get_type_name() const { return "Element"; }

    // Records a child (a wrapper also registers it as a loose element of the
    // current context); an element that takes text records none.
    void add_child(Element* child);
    // Destroys every child through the current context.
    void clear_children();

    void handle_event(const Event& event);
    // Queues an update event for this element in the current context.
    void queue_update();

    // Stored, and set as the engine element's id.
    void set_id(const std::string& new_id);
    const std::string& get_id() const { return id; }

protected:
    uiengine::Element* base = nullptr;
    // Holds the engine element while it has no parent element.
    uiengine::ElementPtr base_owning;
    std::uint32_t events_enabled = 0;
    Element* parent = nullptr;
    std::vector<Element*> children;
    std::string id;
    bool shim = false;
    bool enabled = true;
    bool can_set_text = false;

private:
    friend struct ContextId;
    friend struct Context;
};

} // namespace tolvakui
